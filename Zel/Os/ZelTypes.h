#ifndef ZEL_OS_ZELTYPES_H
#define ZEL_OS_ZELTYPES_H

#include <stddef.h>
#include <stdint.h>

/* The boolean of every engine function: ZEL_FALSE on failure. */
typedef int ZelBool;
#define ZEL_TRUE 1
#define ZEL_FALSE 0

/* Signed 64-bit nanoseconds: wall times from 1970-01-01 UTC, monotonic times from an arbitrary start. */
typedef int64_t ZelTime;
#define ZEL_TIME_INFINITE INT64_MAX

#define ZEL_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

#endif
