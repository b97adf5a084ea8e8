#include "Zel/Os/Platform/ZelPlatformSync.h"

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

static_assert(sizeof(ZelPlatformMutex) >= sizeof(pthread_mutex_t) && alignof(ZelPlatformMutex) >= alignof(pthread_mutex_t));
static_assert(sizeof(ZelPlatformCond) >= sizeof(pthread_cond_t) && alignof(ZelPlatformCond) >= alignof(pthread_cond_t));
static_assert(sizeof(ZelPlatformSemaphore) >= sizeof(sem_t) && alignof(ZelPlatformSemaphore) >= alignof(sem_t));

static pthread_mutex_t* Mutex_(ZelPlatformMutex* m)
{
    return reinterpret_cast<pthread_mutex_t*>(m->storage);
}

static pthread_cond_t* Cond_(ZelPlatformCond* c)
{
    return reinterpret_cast<pthread_cond_t*>(c->storage);
}

static sem_t* Sem_(ZelPlatformSemaphore* s)
{
    return reinterpret_cast<sem_t*>(s->storage);
}

static struct timespec ToTimespec_(ZelTime t)
{
    struct timespec ts;
    if (t < 0)
        t = 0;
    ts.tv_sec = static_cast<time_t>(t / 1000000000);
    ts.tv_nsec = static_cast<long>(t % 1000000000);
    return ts;
}

ZelBool ZelPlatformMutexInit(ZelPlatformMutex* mutex, ZelBool recursive)
{
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return ZEL_FALSE;
    int rc = pthread_mutexattr_settype(&attr, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL);
    if (rc == 0)
        rc = pthread_mutex_init(Mutex_(mutex), &attr);
    pthread_mutexattr_destroy(&attr);
    return rc == 0;
}

void ZelPlatformMutexDestroy(ZelPlatformMutex* mutex)
{
    pthread_mutex_destroy(Mutex_(mutex));
}

void ZelPlatformMutexLock(ZelPlatformMutex* mutex)
{
    pthread_mutex_lock(Mutex_(mutex));
}

ZelBool ZelPlatformMutexTryLock(ZelPlatformMutex* mutex)
{
    return pthread_mutex_trylock(Mutex_(mutex)) == 0;
}

void ZelPlatformMutexUnlock(ZelPlatformMutex* mutex)
{
    pthread_mutex_unlock(Mutex_(mutex));
}

ZelBool ZelPlatformCondInit(ZelPlatformCond* cond)
{
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0)
        return ZEL_FALSE;
    int rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (rc == 0)
        rc = pthread_cond_init(Cond_(cond), &attr);
    pthread_condattr_destroy(&attr);
    return rc == 0;
}

void ZelPlatformCondDestroy(ZelPlatformCond* cond)
{
    pthread_cond_destroy(Cond_(cond));
}

void ZelPlatformCondWait(ZelPlatformCond* cond, ZelPlatformMutex* mutex)
{
    pthread_cond_wait(Cond_(cond), Mutex_(mutex));
}

ZelBool ZelPlatformCondWaitUntil(ZelPlatformCond* cond, ZelPlatformMutex* mutex, ZelTime deadline)
{
    struct timespec ts = ToTimespec_(deadline);
    return pthread_cond_timedwait(Cond_(cond), Mutex_(mutex), &ts) == 0;
}

void ZelPlatformCondSignal(ZelPlatformCond* cond)
{
    pthread_cond_signal(Cond_(cond));
}

void ZelPlatformCondBroadcast(ZelPlatformCond* cond)
{
    pthread_cond_broadcast(Cond_(cond));
}

ZelBool ZelPlatformSemaphoreInit(ZelPlatformSemaphore* sem, uint32_t initialCount)
{
    return sem_init(Sem_(sem), 0, initialCount) == 0;
}

void ZelPlatformSemaphoreDestroy(ZelPlatformSemaphore* sem)
{
    sem_destroy(Sem_(sem));
}

ZelBool ZelPlatformSemaphorePost(ZelPlatformSemaphore* sem)
{
    return sem_post(Sem_(sem)) == 0;
}

void ZelPlatformSemaphoreWait(ZelPlatformSemaphore* sem)
{
    while (sem_wait(Sem_(sem)) != 0 && errno == EINTR)
    {
    }
}

ZelBool ZelPlatformSemaphoreWaitUntil(ZelPlatformSemaphore* sem, ZelTime deadline)
{
    struct timespec ts = ToTimespec_(deadline);
    for (;;)
    {
        if (sem_clockwait(Sem_(sem), CLOCK_MONOTONIC, &ts) == 0)
            return ZEL_TRUE;
        if (errno != EINTR)
            return ZEL_FALSE;
    }
}

int32_t ZelPlatformSemaphoreGetValue(ZelPlatformSemaphore* sem)
{
    int value = 0;
    sem_getvalue(Sem_(sem), &value);
    return value;
}

ZelTime ZelPlatformGetMonotonicTime(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<ZelTime>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint32_t ZelPlatformThreadGetCurrentId(void)
{
    static thread_local uint32_t id;
    if (id == 0)
        id = static_cast<uint32_t>(gettid());
    return id;
}
