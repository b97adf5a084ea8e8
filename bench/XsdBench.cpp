/* The binding parser building values of the small test vocabulary, beside libexpat on the same
   documents with handlers that only count, and the ratio of their times. expat builds no values,
   so the ratio is the price of typed values over bare events; above 1 the binding parser is faster. */
#include "xml/ZelXsdParser.h"
#include "xml/tests/ZelXsdTestVocabulary.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <map>
#include <stdio.h>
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

const std::string& Document(int64_t size)
{
    static std::map<int64_t, std::string> docs;
    auto it = docs.find(size);
    if (it == docs.end())
        it = docs.emplace(size, MakeDocument((size_t)size)).first;
    return it->second;
}

void BM_XsdParser(benchmark::State& state)
{
    const std::string& doc = Document(state.range(0));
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
}
BENCHMARK(BM_XsdParser)->Arg(64 << 10)->Arg(1 << 20);

struct Counts
{
    size_t elements = 0, attributes = 0, textBytes = 0;
};

void BM_Expat(benchmark::State& state)
{
    const std::string& doc = Document(state.range(0));
    Counts counts;
    XML_Parser parser = XML_ParserCreate(NULL);
    for (auto _ : state)
    {
        XML_ParserReset(parser, NULL);
        XML_SetUserData(parser, &counts);
        XML_SetElementHandler(
            parser,
            [](void* u, const XML_Char*, const XML_Char** atts) {
                Counts* c = static_cast<Counts*>(u);
                c->elements++;
                for (int i = 0; atts[i]; i += 2)
                    c->attributes++;
            },
            [](void*, const XML_Char*) {});
        XML_SetCharacterDataHandler(parser, [](void* u, const XML_Char*, int len) {
            static_cast<Counts*>(u)->textBytes += (size_t)len;
        });
        if (XML_Parse(parser, doc.data(), (int)doc.size(), 1) != XML_STATUS_OK)
            state.SkipWithError(XML_ErrorString(XML_GetErrorCode(parser)));
    }
    benchmark::DoNotOptimize(counts);
    state.SetBytesProcessed(state.iterations() * (int64_t)doc.size());
    XML_ParserFree(parser);
}
BENCHMARK(BM_Expat)->Arg(64 << 10)->Arg(1 << 20);

/* Keeps each run's time per iteration so that the ratios can be printed at the end. */
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* size : {"65536", "1048576"})
    {
        auto ours = reporter.times.find(std::string("BM_XsdParser/") + size);
        auto expat = reporter.times.find(std::string("BM_Expat/") + size);
        if (ours != reporter.times.end() && expat != reporter.times.end())
            printf("%s-byte document: expat time / binding parser time = %.2f\n", size,
                   expat->second / ours->second);
    }
    benchmark::Shutdown();
    return 0;
}
