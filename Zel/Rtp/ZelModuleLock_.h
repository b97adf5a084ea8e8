#ifndef ZEL_RTP_ZELMODULELOCK__H
#define ZEL_RTP_ZELMODULELOCK__H

#include "Zel/Os/ZelMutex.h"

#include <atomic>

/* Holds a module-wide lock for a scope, once the module's start-up has built it. */
struct ZelModuleLockHold_
{
    ZelMutex* mutex;
    ZelModuleLockHold_(ZelMutex* lock, const std::atomic<bool>* ready) : mutex(ready->load() ? lock : NULL)
    {
        if (mutex != NULL)
            ZelMutexLock(mutex);
    }
    ~ZelModuleLockHold_()
    {
        if (mutex != NULL)
            ZelMutexUnlock(mutex);
    }
    ZelModuleLockHold_(const ZelModuleLockHold_&) = delete;
    ZelModuleLockHold_& operator=(const ZelModuleLockHold_&) = delete;
};

#endif
