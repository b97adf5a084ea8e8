#include "Zel/Os/Platform/ZelProcessorPlatform.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#define ZEL_PLATFORM_X86_ 1
#endif

ZelBool ZelPlatformCpuidAvailable(void)
{
#if defined(__x86_64__)
    return ZEL_TRUE; /* every x86-64 processor has CPUID */
#elif defined(__i386__)
    /* CPUID exists when the ID flag (bit 21) of EFLAGS can be toggled. */
    uint32_t before, after;
    __asm__ volatile("pushfl\n\t"
                     "pushfl\n\t"
                     "popl %0\n\t"
                     "movl %0, %1\n\t"
                     "xorl $0x200000, %0\n\t"
                     "pushl %0\n\t"
                     "popfl\n\t"
                     "pushfl\n\t"
                     "popl %0\n\t"
                     "popfl"
                     : "=&r"(after), "=&r"(before));
    return ((before ^ after) & 0x200000u) ? ZEL_TRUE : ZEL_FALSE;
#else
    return ZEL_FALSE;
#endif
}

void ZelPlatformCpuid(uint32_t leaf, uint32_t subLeaf, uint32_t regs[4])
{
#ifdef ZEL_PLATFORM_X86_
    __cpuid_count(leaf, subLeaf, regs[0], regs[1], regs[2], regs[3]);
#else
    (void)leaf;
    (void)subLeaf;
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
#endif
}

uint32_t ZelPlatformCpuidMaxLeaf(ZelBool extended)
{
    uint32_t regs[4];
    ZelPlatformCpuid(extended ? 0x80000000u : 0u, 0, regs);
    return regs[0];
}

uint64_t ZelPlatformXgetbv(uint32_t index)
{
#ifdef ZEL_PLATFORM_X86_
    uint32_t low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(index));
    return ((uint64_t)high << 32) | low;
#else
    (void)index;
    return 0;
#endif
}

uint32_t ZelPlatformGetLogicalProcessorCount(void)
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? (uint32_t)n : 0;
}

/* Value of a "key : value" line of the processor listing, or NULL when the line has another key. */
static const char* CpuinfoValue_(const char* line, const char* key)
{
    size_t n = strlen(key);
    if (strncmp(line, key, n) != 0)
        return NULL;
    line += n;
    while (*line == ' ' || *line == '\t')
        ++line;
    if (*line != ':')
        return NULL;
    return line + 1;
}

ZelBool ZelPlatformGetPhysicalCoreCount(uint32_t* physical)
{
    FILE* f = fopen("/proc/cpuinfo", "r");
    if (!f)
        return ZEL_FALSE;
    /* Cores are told apart by (package, core); the listing has one block per logical processor. */
    enum { kMaxPairs_ = 4096 };
    uint64_t pairs[kMaxPairs_];
    uint32_t count = 0;
    long package = -1, core = -1;
    ZelBool sawCore = ZEL_FALSE;
    char line[1024];
    for (;;)
    {
        char* got = fgets(line, sizeof line, f);
        if (!got || line[0] == '\n')
        {
            if (core >= 0)
            {
                uint64_t key = ((uint64_t)(uint32_t)(package < 0 ? 0 : package) << 32) | (uint32_t)core;
                uint32_t i = 0;
                while (i < count && pairs[i] != key)
                    ++i;
                if (i == count && count < kMaxPairs_)
                    pairs[count++] = key;
            }
            package = core = -1;
            if (!got)
                break;
            continue;
        }
        const char* v;
        if ((v = CpuinfoValue_(line, "physical id")) != NULL)
            package = strtol(v, NULL, 10);
        else if ((v = CpuinfoValue_(line, "core id")) != NULL)
        {
            core = strtol(v, NULL, 10);
            sawCore = ZEL_TRUE;
        }
    }
    fclose(f);
    if (!sawCore || count == 0)
        return ZEL_FALSE;
    *physical = count;
    return ZEL_TRUE;
}

uint32_t ZelPlatformGetProcessorSpeed(void)
{
    /* The rated maximum when the kernel knows it, else the first processor's current clock. */
    FILE* f = fopen("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "r");
    if (f)
    {
        unsigned long khz = 0;
        int got = fscanf(f, "%lu", &khz);
        fclose(f);
        if (got == 1 && khz >= 1000)
            return (uint32_t)(khz / 1000);
    }
    f = fopen("/proc/cpuinfo", "r");
    if (!f)
        return 0;
    uint32_t mhz = 0;
    char line[1024];
    while (fgets(line, sizeof line, f))
    {
        const char* v = CpuinfoValue_(line, "cpu MHz");
        if (v)
        {
            double d = strtod(v, NULL);
            if (d > 0 && d < 1e6)
                mhz = (uint32_t)(d + 0.5);
            break;
        }
    }
    fclose(f);
    return mhz;
}

/* One "cpu..." line of the kernel's statistics in 100 ns units; false for other lines. */
static ZelBool ParseStatLine_(const char* line, long* index, ZelPlatformCpuTimes* times)
{
    if (strncmp(line, "cpu", 3) != 0)
        return ZEL_FALSE;
    const char* p = line + 3;
    char* end;
    if (*p == ' ')
        *index = -1;
    else
    {
        *index = strtol(p, &end, 10);
        if (end == p || *end != ' ')
            return ZEL_FALSE;
        p = end;
    }
    /* user nice system idle iowait irq softirq steal; guest time is already in user */
    unsigned long long v[8] = {0};
    int fields = 0;
    while (fields < 8)
    {
        v[fields] = strtoull(p, &end, 10);
        if (end == p)
            break;
        p = end;
        ++fields;
    }
    if (fields < 4)
        return ZEL_FALSE;
    /* Initialised once: several resource managers sample the times from their own threads. */
    static const long ticksPerSecond = sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100;
    uint64_t total = 0;
    for (int i = 0; i < fields; ++i)
        total += v[i];
    uint64_t idle = v[3] + v[4];
    times->idle = idle * 10000000ull / (uint64_t)ticksPerSecond;
    times->total = total * 10000000ull / (uint64_t)ticksPerSecond;
    return ZEL_TRUE;
}

ZelBool ZelPlatformGetSystemTimes(ZelPlatformCpuTimes* times)
{
    FILE* f = fopen("/proc/stat", "r");
    if (!f)
        return ZEL_FALSE;
    char line[1024];
    ZelBool found = ZEL_FALSE;
    long index;
    ZelPlatformCpuTimes t;
    while (!found && fgets(line, sizeof line, f))
        if (ParseStatLine_(line, &index, &t) && index < 0)
            found = ZEL_TRUE;
    fclose(f);
    if (found)
        *times = t;
    return found;
}

ZelBool ZelPlatformGetCoreTimes(ZelPlatformCpuTimes* times, uint32_t* count)
{
    FILE* f = fopen("/proc/stat", "r");
    if (!f)
        return ZEL_FALSE;
    char line[1024];
    uint32_t written = 0;
    long index;
    ZelPlatformCpuTimes t;
    while (written < *count && fgets(line, sizeof line, f))
        if (ParseStatLine_(line, &index, &t) && index >= 0)
            times[written++] = t;
    fclose(f);
    *count = written;
    return ZEL_TRUE;
}
