/*
 * Times appending to a ZelString by character, C string and format. Three of the benchmarks clear
 * and refill one string, while BM_AppendCStrFromEmpty constructs and destructs its string in every
 * round. Passing s.data to DoNotOptimize keeps the result in use, and the rates count appends, not
 * rounds.
 */
#include "Zel/Os/ZelString.h"

#include <benchmark/benchmark.h>

namespace
{

/* Appends into a string that keeps its block between rounds, so growth is paid once. */
void BM_AppendChar(benchmark::State& state)
{
    ZelString s;
    ZelStringConstructDefault(&s, ZelAllocatorGetDefault());
    const int64_t n = state.range(0);
    for (auto _ : state)
    {
        // Clearing inside the timed loop keeps the length bounded by n; without it the string
        // would grow with the iteration count.
        ZelStringClear(&s);
        for (int64_t i = 0; i < n; ++i)
            ZelStringAppendChar(&s, (char)('a' + (i & 15)));
        benchmark::DoNotOptimize(s.data);
    }
    state.SetItemsProcessed(state.iterations() * n);
    ZelStringDestruct(&s);
}
BENCHMARK(BM_AppendChar)->Arg(64)->Arg(4096);

void BM_AppendCStr(benchmark::State& state)
{
    ZelString s;
    ZelStringConstructDefault(&s, ZelAllocatorGetDefault());
    const int64_t n = state.range(0);
    for (auto _ : state)
    {
        ZelStringClear(&s);
        for (int64_t i = 0; i < n; ++i)
            ZelStringAppendCStr(&s, "participant@example.com/");
        benchmark::DoNotOptimize(s.data);
    }
    state.SetItemsProcessed(state.iterations() * n);
    // The literal is 24 characters long, so n = 16 appends 384 bytes a round; the factor must
    // change with the text.
    state.SetBytesProcessed(state.iterations() * n * 24);
    ZelStringDestruct(&s);
}
BENCHMARK(BM_AppendCStr)->Arg(16)->Arg(1024);

/* Growth from an empty string each round: measures the doubling itself. */
void BM_AppendCStrFromEmpty(benchmark::State& state)
{
    const int64_t n = state.range(0);
    for (auto _ : state)
    {
        ZelString s;
        ZelStringConstructDefault(&s, ZelAllocatorGetDefault());
        for (int64_t i = 0; i < n; ++i)
            ZelStringAppendCStr(&s, "0123456789abcdef");
        benchmark::DoNotOptimize(s.data);
        // The block is released inside the timed loop, so the figure includes construction and
        // release as well as growth to 16 * 1024 = 16384 characters.
        ZelStringDestruct(&s);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AppendCStrFromEmpty)->Arg(1024);

void BM_AppendFormatted(benchmark::State& state)
{
    ZelString s;
    ZelStringConstructDefault(&s, ZelAllocatorGetDefault());
    const int64_t n = state.range(0);
    for (auto _ : state)
    {
        ZelStringClear(&s);
        // The id is the loop index, so its width varies from one digit to four when n is 1024.
        for (int64_t i = 0; i < n; ++i)
            ZelStringAppendFormatted(&s, "<ssrc id=\"%u\" name=\"%s\"/>", (unsigned)i, "video");
        benchmark::DoNotOptimize(s.data);
    }
    state.SetItemsProcessed(state.iterations() * n);
    ZelStringDestruct(&s);
}
BENCHMARK(BM_AppendFormatted)->Arg(16)->Arg(1024);

} // namespace

BENCHMARK_MAIN();
