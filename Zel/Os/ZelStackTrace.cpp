#include "Zel/Os/ZelStackTrace.h"

#include "Zel/Os/Platform/ZelPlatformDebug.h"

#include <atomic>

/* 0 without symbols, 1 with. */
static std::atomic<int> gSymbolMode;

/* Appends within the buffer; no formatting library, so that a crash handler may use it. */
typedef struct Appender_
{
    char* buffer;
    size_t size;
    size_t length;
} Appender_;

static void Append_(Appender_* a, const char* text)
{
    while (*text && a->length + 1 < a->size)
        a->buffer[a->length++] = *text++;
    a->buffer[a->length] = '\0';
}

static void AppendUnsigned_(Appender_* a, unsigned long long value, unsigned base)
{
    char digits[24];
    int n = 0;
    do
    {
        digits[n++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value);
    char text[26];
    int i = 0;
    if (base == 16)
    {
        text[i++] = '0';
        text[i++] = 'x';
    }
    while (n)
        text[i++] = digits[--n];
    text[i] = '\0';
    Append_(a, text);
}

static const char* BaseName_(const char* path)
{
    const char* base = path;
    for (; *path; ++path)
        if (*path == '/')
            base = path + 1;
    return base;
}

static void AppendSymbol_(Appender_* a, const void* address, ZelBool allowAllocation)
{
    const char* module = NULL;
    const char* symbol = NULL;
    uintptr_t displacement = 0;
    /* A return address may lie just past its function (a call that never returns): look one
     * byte back, inside the call instruction. */
    const void* inside = static_cast<const char*>(address) - 1;
    if (!ZelPlatformResolveAddress(inside, &module, &symbol, &displacement) || !symbol)
    {
        Append_(a, "[symbol not found");
        if (module && module[0])
        {
            Append_(a, " in ");
            Append_(a, BaseName_(module));
        }
        Append_(a, "] ");
        AppendUnsigned_(a, reinterpret_cast<uintptr_t>(address), 16);
        return;
    }
    char readable[1024];
    if (allowAllocation && ZelPlatformDemangle(symbol, readable, sizeof(readable)))
        Append_(a, readable);
    else
        Append_(a, symbol);
    if (displacement + 1)
    {
        Append_(a, "+");
        AppendUnsigned_(a, displacement + 1, 10);
    }
}

char* ZelStackTraceFormat_(char* buffer, size_t size, void* const* frames, int count, ZelBool symbolize,
                           const char* separator, ZelBool allowAllocation)
{
    if (size == 0)
        return NULL;
    Appender_ a = {buffer, size, 0};
    buffer[0] = '\0';
    ZelBool withSymbols = symbolize && gSymbolMode.load(std::memory_order_acquire) != 0;
    for (int i = 0; i < count; ++i)
    {
        if (a.length)
            Append_(&a, separator ? separator : "");
        if (withSymbols)
            AppendSymbol_(&a, frames[i], allowAllocation);
        else
            AppendUnsigned_(&a, reinterpret_cast<uintptr_t>(frames[i]), 16);
    }
    return buffer;
}

__attribute__((noinline)) char* ZelStackTraceGet(char* buffer, size_t size, uint32_t maxFrames, ZelBool symbolize,
                                                 const char* separator)
{
    if (size == 0)
        return NULL;
    uint32_t wanted = maxFrames < ZEL_STACK_TRACE_MAX_FRAMES ? maxFrames : ZEL_STACK_TRACE_MAX_FRAMES;
    /* Frames of the capture itself come first, how many depends on the build (an instrumented
     * capture adds one): the trace starts at the return into our caller. */
    const int extra = 4;
    void* frames[ZEL_STACK_TRACE_MAX_FRAMES + extra];
    int count = ZelPlatformCaptureStack(frames, static_cast<int>(wanted) + extra);
    void* intoCaller = __builtin_return_address(0);
    int skip = 0;
    while (skip < count && skip < extra && frames[skip] != intoCaller)
        ++skip;
    if (skip == count || skip == extra)
        skip = count < 2 ? count : 2;
    if (count - skip > static_cast<int>(wanted))
        count = skip + static_cast<int>(wanted);
    return ZelStackTraceFormat_(buffer, size, frames + skip, count - skip, symbolize, separator, ZEL_TRUE);
}

ZelBool ZelStackTraceInitialize(void)
{
    ZelPlatformDebugPrepare();
    gSymbolMode.store(1, std::memory_order_release);
    return ZEL_TRUE;
}

void ZelStackTraceUninitialize(void)
{
    gSymbolMode.store(0, std::memory_order_release);
}

void ZelStackTraceRelease(void)
{
    ZelStackTraceUninitialize();
}
