/*
 * Captures stacks, names addresses and reports fatal signals. Installation publishes the callback,
 * makes a first capture, sets up an alternate stack and then puts one handler on each crash
 * signal, saving the action it replaces. When a signal arrives, that handler runs the callback
 * first and then passes the signal on to the saved action, or to the default one.
 */
#include "Zel/Os/Platform/ZelPlatformDebug.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

/* Never inlined nor tail-called, so that callers can count on its frame being the first. */
__attribute__((noinline)) int ZelPlatformCaptureStack(void** frames, int maxFrames)
{
    int count = maxFrames > 0 ? backtrace(frames, maxFrames) : 0;
    // Work left after the backtrace call keeps it from becoming a jump, which would drop this
    // function's frame.
    asm volatile("" ::: "memory");
    return count;
}

void ZelPlatformDebugPrepare(void)
{
    /* The first capture loads the unwinder, which allocates. */
    void* frame[1];
    backtrace(frame, 1);
}

void ZelPlatformDebugWriteError(const char* text, size_t length)
{
    while (length > 0)
    {
        const ssize_t written = write(STDERR_FILENO, text, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        length -= (size_t)written;
    }
}

// The displacement counts from the symbol's start, or from the object's load base when there is no
// symbol, so module and displacement still locate the address.
ZelBool ZelPlatformResolveAddress(const void* address, const char** module, const char** symbol,
                                  uintptr_t* displacement)
{
    Dl_info info;
    if (dladdr(address, &info) == 0)
        return ZEL_FALSE;
    *module = info.dli_fname;
    *symbol = info.dli_sname && info.dli_sname[0] ? info.dli_sname : NULL;
    *displacement = reinterpret_cast<uintptr_t>(address) -
                    reinterpret_cast<uintptr_t>(*symbol ? info.dli_saddr : info.dli_fbase);
    return ZEL_TRUE;
}

ZelBool ZelPlatformDemangle(const char* name, char* out, size_t size)
{
    int status = 0;
    char* readable = abi::__cxa_demangle(name, NULL, NULL, &status);
    if (status != 0 || !readable)
        return ZEL_FALSE;
    size_t n = strlen(readable);
    if (size)
    {
        // A long name is cut, not refused: a size of 4 keeps three characters and still returns
        // true.
        if (n >= size)
            n = size - 1;
        memcpy(out, readable, n);
        out[n] = '\0';
    }
    free(readable);
    return size != 0;
}

static const int kCrashSignals_[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
static struct sigaction gPrevious[ZEL_ARRAY_SIZE(kCrashSignals_)];
static std::atomic<ZelPlatformCrashFunc> gOnCrash;
static std::atomic<int> gInstalled;
/* Room to report a stack overflow on the installing thread. */
alignas(16) static unsigned char gAltStack[64 * 1024];

static void Chain_(size_t index, int signal, siginfo_t* info, void* context)
{
    const struct sigaction* previous = &gPrevious[index];
    // SA_SIGINFO tells which of the two handler forms the saved action holds.
    if (previous->sa_flags & SA_SIGINFO)
    {
        if (previous->sa_sigaction)
        {
            previous->sa_sigaction(signal, info, context);
            return;
        }
    }
    else if (previous->sa_handler != SIG_DFL && previous->sa_handler != SIG_IGN)
    {
        previous->sa_handler(signal);
        return;
    }
    /* The default action ends the process: let it, with the original signal. */
    struct sigaction dfl;
    // A signal that was ignored before also gets here and takes the default action.
    memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signal, &dfl, NULL);
    // The signal is blocked while its handler runs, so the raised one is delivered once the
    // handler returns.
    raise(signal);
}

static void Handler_(int signal, siginfo_t* info, void* context)
{
    size_t index = 0;
    while (index < ZEL_ARRAY_SIZE(kCrashSignals_) && kCrashSignals_[index] != signal)
        ++index;
    ZelPlatformCrashFunc onCrash = gOnCrash.load(std::memory_order_acquire);
    if (onCrash)
        onCrash(signal);
    if (index < ZEL_ARRAY_SIZE(kCrashSignals_))
        Chain_(index, signal, info, context);
}

ZelBool ZelPlatformInstallCrashSignals(ZelPlatformCrashFunc onCrash)
{
    gOnCrash.store(onCrash, std::memory_order_release);
    // A later call only swaps the callback. Installing again would save Handler_ as its own
    // predecessor, and Chain_ would then call it without end.
    if (gInstalled.exchange(1))
        return ZEL_TRUE;
    // Must come before the handlers are in place, so that no capture inside one is the first.
    ZelPlatformDebugPrepare();
    stack_t stack;
    memset(&stack, 0, sizeof(stack));
    stack.ss_sp = gAltStack;
    stack.ss_size = sizeof(gAltStack);
    sigaltstack(&stack, NULL);
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_sigaction = Handler_;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < ZEL_ARRAY_SIZE(kCrashSignals_); ++i)
        sigaction(kCrashSignals_[i], &action, &gPrevious[i]);
    return ZEL_TRUE;
}
