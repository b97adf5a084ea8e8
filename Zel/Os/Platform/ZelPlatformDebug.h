#ifndef ZEL_OS_PLATFORM_ZELPLATFORMDEBUG_H
#define ZEL_OS_PLATFORM_ZELPLATFORMDEBUG_H

#include "Zel/Os/ZelTypes.h"

/* Return addresses of the calling thread, innermost first, starting with this function's own
 * frame. Async-signal-safe once
 * ZelPlatformDebugPrepare has run. */
int ZelPlatformCaptureStack(void** frames, int maxFrames);
/* Loads what capturing needs, so that a later capture inside a signal handler allocates nothing. */
void ZelPlatformDebugPrepare(void);

/* Nearest symbol of an address; false when no loaded object contains it. The symbol may be NULL
 * (the object has no exported name there). */
ZelBool ZelPlatformResolveAddress(const void* address, const char** module, const char** symbol,
                                  uintptr_t* displacement);
/* Readable form of a compiler-mangled name into out; false when the name is not mangled. */
ZelBool ZelPlatformDemangle(const char* name, char* out, size_t size);

/* All of the bytes to standard error through write(2), retried when interrupted: async-signal-safe. */
void ZelPlatformDebugWriteError(const char* text, size_t length);

typedef void (*ZelPlatformCrashFunc)(int signal);
/* Catches SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on an alternate stack; after onCrash the
 * handler that was there before gets the signal. */
ZelBool ZelPlatformInstallCrashSignals(ZelPlatformCrashFunc onCrash);

#endif
