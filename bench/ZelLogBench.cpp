/*
 * Compares the cost of a ZEL_LOG call that is filtered out with one that reaches a listener. Both
 * benchmarks build a LogSetup, which starts the log and adds one listener filtered at "info";
 * Count then bumps the setup's counter through the listener's userData.
 */
#include "Zel/Os/ZelLog.h"

#include <benchmark/benchmark.h>

namespace
{

void Count(ZelLogListener* listener, const ZelLogRecord* record)
{
    ++*static_cast<uint64_t*>(listener->userData);
    benchmark::DoNotOptimize(record->message);
}

struct LogSetup
{
    LogSetup()
    {
        ZelLogInitialize();
        category = ZelLogRegisterCategory("ZelLogBench", "benchmark");
        // The listener holds the address of taken, so a LogSetup must stay where it was built.
        ZelLogListenerConstruct(&listener, Count, &taken, ZelAllocatorGetDefault());
        ZelLogListenerApplyFilter(&listener, "info", ZEL_FALSE);
        ZelLogAddListener(&listener);
    }
    ~LogSetup()
    {
        // Teardown mirrors the constructor: the listener leaves the log before it is destructed.
        ZelLogRemoveListener(&listener);
        ZelLogListenerDestruct(&listener);
        ZelLogUninitialize();
    }
    int category;
    uint64_t taken = 0;
    ZelLogListener listener;
};

// No listener wants DEBUG: the call ends at one unlocked bit test.
void BM_LogNotWanted(benchmark::State& state)
{
    LogSetup setup;
    for (auto _ : state)
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, setup.category, "value %d of %s", 42, "something");
    state.counters["taken"] = (double)setup.taken;
}
BENCHMARK(BM_LogNotWanted);

// Formatting, the lock, the thread name and wall clock, and one listener call.
void BM_LogTaken(benchmark::State& state)
{
    LogSetup setup;
    for (auto _ : state)
        ZEL_LOG(ZEL_LOGLEVEL_INFO, setup.category, "value %d of %s", 42, "something");
    // kAvgIterations divides the total by the iterations, so one record per call shows as 1.
    state.counters["taken"] = benchmark::Counter((double)setup.taken, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LogTaken);

} // namespace

BENCHMARK_MAIN();
