#include "signaling/cs/ZelCsSocketEngineRunner.h"

#include "Zel/Os/ZelAllocator.h"

static uint32_t ZelCsSocketEngineRunnerThread_(ZelThread*, void* data)
{
    ZelCsSocketEngineRunner* runner = static_cast<ZelCsSocketEngineRunner*>(data);
    while (!runner->stop.load())
        ZelSocketEngineExecute(&runner->engine, ZEL_TIME_INFINITE);
    return 0;
}

ZelBool ZelCsSocketEngineRunnerConstruct(ZelCsSocketEngineRunner* runner, const char* threadName,
                                         int32_t threadPriority)
{
    if (ZelSocketEngineConstruct(&runner->engine, ZelMallocAllocatorGetDefault()) == NULL)
        return ZEL_FALSE;
    new (&runner->stop) std::atomic<ZelBool>(ZEL_FALSE);
    runner->stopped = ZEL_FALSE;
    if (ZelThreadConstruct(&runner->thread, threadName, threadPriority, 0, ZelCsSocketEngineRunnerThread_, runner) ==
        NULL)
    {
        ZelSocketEngineDestruct(&runner->engine);
        return ZEL_FALSE;
    }
    if (!ZelThreadStart(&runner->thread))
    {
        ZelThreadDestruct(&runner->thread);
        ZelSocketEngineDestruct(&runner->engine);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelCsSocketEngineRunnerStop(ZelCsSocketEngineRunner* runner)
{
    if (runner->stopped)
        return;
    runner->stopped = ZEL_TRUE;
    runner->stop.store(ZEL_TRUE);
    ZelSocketEngineUserWakeup(&runner->engine);
    ZelThreadJoin(&runner->thread);
    ZelThreadDestruct(&runner->thread);
}

void ZelCsSocketEngineRunnerDestruct(ZelCsSocketEngineRunner* runner)
{
    ZelCsSocketEngineRunnerStop(runner);
    ZelSocketEngineDestruct(&runner->engine);
}
