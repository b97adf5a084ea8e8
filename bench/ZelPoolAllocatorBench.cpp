/* Fixed-size allocation pattern: a window of live 64-byte objects, the oldest freed as each new one
   is taken, through the pool allocator and through the default (heap) allocator. */
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelPoolAllocator.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{

constexpr size_t kBlock = 64;
constexpr size_t kLive = 256;

void RunPattern(benchmark::State& state, ZelAllocator* allocator)
{
    std::vector<void*> ring(kLive, nullptr);
    size_t at = 0;
    for (auto _ : state)
    {
        if (ring[at])
            ZelAllocatorDeallocate(allocator, ring[at], kBlock);
        ring[at] = ZelAllocatorAllocate(allocator, kBlock);
        benchmark::DoNotOptimize(ring[at]);
        at = (at + 1) % kLive;
    }
    for (void* p : ring)
        if (p)
            ZelAllocatorDeallocate(allocator, p, kBlock);
    state.SetItemsProcessed(state.iterations());
}

void BM_DefaultAllocator(benchmark::State& state)
{
    RunPattern(state, ZelAllocatorGetDefault());
}

void BM_PoolAllocator(benchmark::State& state)
{
    static bool started = ZelLogInitialize() && ZelPoolAllocatorInitialize();
    if (!started)
    {
        state.SkipWithError("pool module did not start");
        return;
    }
    ZelAllocator pool;
    if (!ZelPoolAllocatorConstruct(&pool, ZelAllocatorGetDefault(), ZelAllocatorGetDefault(), kBlock, 64))
    {
        state.SkipWithError("pool construct failed");
        return;
    }
    RunPattern(state, &pool);
    ZelPoolAllocatorDestruct(&pool);
}

BENCHMARK(BM_DefaultAllocator);
BENCHMARK(BM_PoolAllocator);

} // namespace

BENCHMARK_MAIN();
