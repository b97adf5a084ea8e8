/* A search answer of 500 entities, as the portal returns a directory page: our binding reading it
   into values beside libexpat reading the same bytes with handlers that only count. The closing
   ratio is parse over expat; above 1 we are faster. */
#include "bench/BenchSupport.h"
#include "bench/ExpatReference.h"
#include "bench/PortalSearchDocument.h"
#include "schemas/PortalUser/ZelSchemaPortalUser.h"
#include "xml/ZelXmlModule.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{

std::string WriteSearch_(size_t count)
{
    return bench::PortalSearchResponse(count);
}

void BM_SearchResponseParse(benchmark::State& state)
{
    static bool initialized = ZelXmlInitialize();
    const std::string& doc = bench::Document<WriteSearch_>(state.range(0));
    for (auto _ : state)
    {
        ZelSharedPtr* value =
            ZelPortalUserProtocolSearchResponseParseBuffer(doc.data(), doc.size(), ZelAllocatorGetDefault());
        if (value == NULL || !initialized)
        {
            state.SkipWithError("the search answer did not parse");
            break;
        }
        ZelPortalUserProtocolSearchResponseDestroy(value);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)doc.size());
}
BENCHMARK(BM_SearchResponseParse)->Arg(500);

void BM_Expat(benchmark::State& state)
{
    bench::ParseWithExpat(state, bench::Document<WriteSearch_>(state.range(0)));
}
BENCHMARK(BM_Expat)->Arg(500);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter("BM_SearchResponseParse", "BM_Expat", "expat");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
