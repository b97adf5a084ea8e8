/* The binding parser building values of the small test vocabulary, beside libexpat on the same
   documents with handlers that only count, and the ratio of their rates. expat builds no values,
   so the ratio is the price of typed values over bare events; above 1 the binding parser is faster. */
#include "bench/BenchSupport.h"
#include "bench/ExpatReference.h"
#include "xml/ZelXsdParser.h"
#include "xml/tests/ZelXsdTestVocabulary.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{

/* A catalog of items of both kinds with a few captured extensions at the end. */
std::string MakeDocument(size_t size)
{
    std::string doc = "<catalog xmlns=\"" TEST_CATALOG_NS "\" version=\"3\"><title>Books &amp; discs</title>";
    const size_t tail = 400;
    for (int i = 0; doc.size() < size - tail; ++i)
    {
        std::string id = std::to_string(i);
        if (i % 2 == 0)
            doc += "<item id=\"" + id + "\" kind=\"book\"><name>Volume " + id +
                   " &amp; notes</name><price>12.500000</price><tag>fiction</tag><tag>paper</tag></item>";
        else
            doc += "<item id=\"" + id + "\" kind=\"disc\"><name>Album &quot;" + id +
                   "&quot;</name><code>" + id + "</code></item>";
    }
    while (doc.size() < size - 20)
        doc += "<ext n=\"1\"><v>x &lt; y</v></ext>";
    return doc + "</catalog>";
}

void BM_XsdParser(benchmark::State& state)
{
    const std::string& doc = bench::Document<MakeDocument>(state.range(0));
    ZelXsdParser parser;
    ZelXsdParserConstruct(&parser, &kTestCatalogRoot, 0, ZelAllocatorGetDefault());
    size_t items = 0;
    for (auto _ : state)
    {
        auto* c = static_cast<TestCatalog*>(ZelXsdParserParse(&parser, doc.data(), doc.size()));
        if (c == NULL)
        {
            state.SkipWithError("the document did not parse");
            break;
        }
        items += ZelVectorSize(&c->items);
        TestCatalogDestroy(c, ZelAllocatorGetDefault());
    }
    benchmark::DoNotOptimize(items);
    state.SetBytesProcessed(state.iterations() * (int64_t)doc.size());
    ZelXsdParserDestruct(&parser);
    // Blocks one document asks for once the parser is warm, its values included.
    bench::CountingAllocator counting;
    ZelXsdParserConstruct(&parser, &kTestCatalogRoot, 0, counting.get());
    auto parseOnce = [&]
    {
        auto* c = static_cast<TestCatalog*>(ZelXsdParserParse(&parser, doc.data(), doc.size()));
        if (c != NULL)
            TestCatalogDestroy(c, counting.get());
    };
    parseOnce();
    state.counters["allocs/doc"] = counting.blocks(parseOnce);
    ZelXsdParserDestruct(&parser);
}
BENCHMARK(BM_XsdParser)->Arg(64 << 10)->Arg(1 << 20);

void BM_Expat(benchmark::State& state)
{
    bench::ParseWithExpat(state, bench::Document<MakeDocument>(state.range(0)));
}
BENCHMARK(BM_Expat)->Arg(64 << 10)->Arg(1 << 20);

} // namespace

int main(int argc, char** argv)
{
    return bench::RunInterleavedRatios(argc, argv, "BM_XsdParser", "BM_Expat", "expat");
}
