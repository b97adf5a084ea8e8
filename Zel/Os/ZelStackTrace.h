#ifndef ZEL_OS_ZELSTACKTRACE_H
#define ZEL_OS_ZELSTACKTRACE_H

#include "Zel/Os/ZelTypes.h"

/* At most this many frames are captured, whatever is asked. */
#define ZEL_STACK_TRACE_MAX_FRAMES 32

/* Writes the calling thread's stack into buffer, frames joined by separator: addresses, or with
 * symbolize (once the module has started) "symbol+offset". Always terminated, cut to fit;
 * NULL only for size 0. */
char* ZelStackTraceGet(char* buffer, size_t size, uint32_t maxFrames, ZelBool symbolize, const char* separator);

ZelBool ZelStackTraceInitialize(void);
void ZelStackTraceUninitialize(void);
void ZelStackTraceRelease(void);

/* For the crash handler: formats frames captured elsewhere without allocating. */
char* ZelStackTraceFormat_(char* buffer, size_t size, void* const* frames, int count, ZelBool symbolize,
                           const char* separator, ZelBool allowAllocation);

#endif
