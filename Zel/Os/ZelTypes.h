#ifndef ZEL_OS_ZELTYPES_H
#define ZEL_OS_ZELTYPES_H

/* ZelBool, the allocator, string and handle records, shared with the public C headers. */
#include "api/include/quilo/QuiloTypes.h"

#define ZEL_TRUE 1
#define ZEL_FALSE 0

/* Signed 64-bit nanoseconds: wall times from 1970-01-01 UTC, monotonic times from an arbitrary start. */
typedef int64_t ZelTime;
#define ZEL_TIME_INFINITE INT64_MAX

#define ZEL_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

#endif
