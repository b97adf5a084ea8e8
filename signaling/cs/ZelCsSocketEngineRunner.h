#ifndef SIGNALING_CS_ZELCSSOCKETENGINERUNNER_H
#define SIGNALING_CS_ZELCSSOCKETENGINERUNNER_H

#include "transport/ZelSocketEngine.h"

#include <atomic>

/* A socket engine served by a thread of its own until it is stopped. */
typedef struct ZelCsSocketEngineRunner
{
    ZelSocketEngine engine;
    ZelThread thread;
    std::atomic<ZelBool> stop;
    ZelBool stopped; /* the thread is joined */
} ZelCsSocketEngineRunner;

ZelBool ZelCsSocketEngineRunnerConstruct(ZelCsSocketEngineRunner* runner, const char* threadName,
                                         int32_t threadPriority);
/* Joins the thread once; later calls do nothing. */
void ZelCsSocketEngineRunnerStop(ZelCsSocketEngineRunner* runner);
void ZelCsSocketEngineRunnerDestruct(ZelCsSocketEngineRunner* runner);

#endif
