#include "Zel/Os/ZelCrashHandler.h"

#include "Zel/Os/Platform/ZelPlatformDebug.h"
#include "Zel/Os/ZelStackTrace.h"

#include <atomic>
#include <string.h>

static std::atomic<ZelCrashHandlerCallback> gCallback;
static std::atomic<int> gReportOnce{1};
/* Static: the crashing thread's stack may be what failed. */
static char gTrace[10000];

/* Runs inside the signal handler: capture and formatting allocate nothing; the callback itself
 * (normally a log line) is best effort. */
static void ZelCrashHandlerFilter_(int signal)
{
    (void)signal;
    ZelCrashHandlerCallback callback = gCallback.load(std::memory_order_acquire);
    if (!callback || !gReportOnce.exchange(0))
        return;
    void* frames[ZEL_STACK_TRACE_MAX_FRAMES];
    int count = ZelPlatformCaptureStack(frames, ZEL_STACK_TRACE_MAX_FRAMES);
    if (ZelStackTraceFormat_(gTrace, sizeof(gTrace), frames, count, ZEL_TRUE, "\n", ZEL_FALSE))
        callback(gTrace);
}

ZelBool ZelCrashHandlerInstall(ZelCrashHandlerCallback callback)
{
    gCallback.store(callback, std::memory_order_release);
    return ZelCrashHandlerInstallFilter();
}

ZelBool ZelCrashHandlerInstallFilter(void)
{
    return ZelPlatformInstallCrashSignals(ZelCrashHandlerFilter_);
}

void ZelCrashHandlerWrite(const char* text)
{
    ZelPlatformDebugWriteError(text, strlen(text));
}
