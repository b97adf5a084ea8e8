#include "Zel/Os/ZelTime.h"
#include "Zel/Os/ZelTimer.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

/* Timer insert, cancel and fire against a unit already holding n timers, driven by hand so
 * that no thread or clock wait is measured. Each operation should grow as log n. */

namespace
{

const ZelTime kFar = (ZelTime)3600 * 1000000000;

struct Fixture
{
    ZelTimerManager manager;
    std::vector<ZelTimer> timers;
    std::mt19937_64 rng{42};

    explicit Fixture(size_t n) : timers(n)
    {
        ZelTimerManagerConstruct(&manager, (uint32_t)n + 1, 1, ZelAllocatorGetDefault());
        for (ZelTimer& t : timers)
            ZelTimerConstruct(&t, nullptr, nullptr, &manager);
    }
    ~Fixture()
    {
        for (ZelTimer& t : timers)
            ZelTimerDestruct(&t);
        ZelTimerManagerDestruct(&manager);
    }
    ZelTime Later(ZelTime base) { return base + kFar + (ZelTime)(rng() % 1000000000); }
};

/* Start n timers into an empty unit. */
void BM_TimerInsert(benchmark::State& state)
{
    Fixture f((size_t)state.range(0));
    ZelTime base = ZelTimeGetCurrentMonotonicTime();
    for (auto _ : state)
    {
        for (ZelTimer& t : f.timers)
            ZelTimerStartAt(&t, f.Later(base));
        state.PauseTiming();
        for (ZelTimer& t : f.timers)
            ZelTimerStop(&t);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

/* Stop n queued timers in random order: each stop erases from an arbitrary slot. */
void BM_TimerCancel(benchmark::State& state)
{
    Fixture f((size_t)state.range(0));
    std::vector<size_t> order(f.timers.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), f.rng);
    ZelTime base = ZelTimeGetCurrentMonotonicTime();
    for (auto _ : state)
    {
        state.PauseTiming();
        for (ZelTimer& t : f.timers)
            ZelTimerStartAt(&t, f.Later(base));
        state.ResumeTiming();
        for (size_t i : order)
            ZelTimerStop(&f.timers[i]);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

/* Restart one of n queued timers to a new expiry (erase and push of the same block). */
void BM_TimerRestart(benchmark::State& state)
{
    Fixture f((size_t)state.range(0));
    ZelTime base = ZelTimeGetCurrentMonotonicTime();
    for (ZelTimer& t : f.timers)
        ZelTimerStartAt(&t, f.Later(base));
    size_t n = f.timers.size();
    for (auto _ : state)
        ZelTimerStartAt(&f.timers[f.rng() % n], f.Later(base));
    state.SetItemsProcessed(state.iterations());
}

/* One pass firing n due timers. */
void BM_TimerFire(benchmark::State& state)
{
    Fixture f((size_t)state.range(0));
    for (auto _ : state)
    {
        state.PauseTiming();
        ZelTime now = ZelTimeGetCurrentMonotonicTime();
        for (ZelTimer& t : f.timers)
            ZelTimerStartAt(&t, now - 1 - (ZelTime)(f.rng() % 1000000));
        state.ResumeTiming();
        benchmark::DoNotOptimize(ZelTimerManagerExecute(&f.manager, 0));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_TimerInsert)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TimerCancel)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TimerRestart)->RangeMultiplier(10)->Range(1000, 100000);
BENCHMARK(BM_TimerFire)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
