#include "Zel/Os/Platform/ZelPlatformThread.h"

#include <errno.h>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

static_assert(sizeof(unsigned long) == sizeof(pthread_t));

typedef struct StartRecord_
{
    ZelPlatformThreadRoutine routine;
    void* argument;
} StartRecord_;

static void* Start_(void* p)
{
    StartRecord_* start = static_cast<StartRecord_*>(p);
    ZelPlatformThreadRoutine routine = start->routine;
    void* argument = start->argument;
    delete start;
    routine(argument);
    return NULL;
}

ZelBool ZelPlatformThreadCreate(ZelPlatformThread* thread, ZelPlatformThreadRoutine routine, void* argument)
{
    StartRecord_* start = new (std::nothrow) StartRecord_{routine, argument};
    if (!start)
        return ZEL_FALSE;
    pthread_t handle;
    if (pthread_create(&handle, NULL, Start_, start) != 0)
    {
        delete start;
        return ZEL_FALSE;
    }
    thread->handle = handle;
    return ZEL_TRUE;
}

void ZelPlatformThreadJoin(ZelPlatformThread* thread)
{
    pthread_join(static_cast<pthread_t>(thread->handle), NULL);
}

void ZelPlatformThreadSetCurrentName(const char* name)
{
    char shortName[16];
    strncpy(shortName, name, sizeof(shortName) - 1);
    shortName[sizeof(shortName) - 1] = '\0';
    pthread_setname_np(pthread_self(), shortName);
}

ZelBool ZelPlatformProcessIsRealtime(void)
{
    int policy = sched_getscheduler(0);
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

/* Nice values for the steps of the -15..15 scale that the ordinary scheduler offers. */
static int NiceFromPriority_(int p)
{
    if (p <= -15)
        return 19;
    if (p >= 15)
        return -20;
    return -5 * p;
}

ZelBool ZelPlatformThreadSetCurrentPriority(int osPriority)
{
    int policy = sched_getscheduler(0);
    if (policy == SCHED_FIFO || policy == SCHED_RR)
    {
        int lo = sched_get_priority_min(policy);
        int hi = sched_get_priority_max(policy);
        int p = osPriority < -15 ? -15 : osPriority > 15 ? 15 : osPriority;
        struct sched_param param;
        memset(&param, 0, sizeof(param));
        param.sched_priority = lo + (p + 15) * (hi - lo) / 30;
        return pthread_setschedparam(pthread_self(), policy, &param) == 0;
    }
    /* On Linux a thread's nice value is its own: PRIO_PROCESS with the thread id. */
    return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), NiceFromPriority_(osPriority)) == 0;
}

ZelBool ZelPlatformThreadSetAffinity(ZelPlatformThread* thread, uint64_t word)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < 64; ++i)
        if (word & (UINT64_C(1) << i))
            CPU_SET(i, &set);
    return pthread_setaffinity_np(static_cast<pthread_t>(thread->handle), sizeof(set), &set) == 0;
}

ZelBool ZelPlatformThreadGetAffinity(ZelPlatformThread* thread, uint64_t* word)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (pthread_getaffinity_np(static_cast<pthread_t>(thread->handle), sizeof(set), &set) != 0)
        return ZEL_FALSE;
    uint64_t w = 0;
    for (int i = 0; i < 64; ++i)
        if (CPU_ISSET(i, &set))
            w |= UINT64_C(1) << i;
    *word = w;
    return ZEL_TRUE;
}

void ZelPlatformSleepMilliseconds(int64_t milliseconds)
{
    if (milliseconds <= 0)
    {
        sched_yield();
        return;
    }
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(milliseconds / 1000);
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000;
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR)
    {
    }
}

void ZelPlatformYield(void)
{
    sched_yield();
}
