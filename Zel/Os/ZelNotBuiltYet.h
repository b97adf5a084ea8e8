#ifndef ZEL_OS_ZELNOTBUILTYET_H
#define ZEL_OS_ZELNOTBUILTYET_H

#include "Zel/Os/ZelLog.h"

#include <atomic>

/* The body of a function whose subsystem has not been written yet: says so once per function and
 * returns the failure value its callers already handle. Grep for the macro to see what is missing. */
#define QUILO_NOT_BUILT_YET(...)                                                                             \
    do                                                                                                       \
    {                                                                                                        \
        static std::atomic<bool> zelNotBuiltYetSaid_{false};                                                 \
        if (!zelNotBuiltYetSaid_.exchange(true))                                                             \
            ZelLogPrintf(ZEL_LOGLEVEL_WARNING, -1, __FILE__, __LINE__, __func__, "%s is not built yet",      \
                         __func__);                                                                          \
        return __VA_ARGS__;                                                                                  \
    } while (0)

#endif
