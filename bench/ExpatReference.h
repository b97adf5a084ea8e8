#ifndef BENCH_EXPATREFERENCE_H
#define BENCH_EXPATREFERENCE_H

/* libexpat as the reference of the XML benchmarks: it parses with handlers that only count, so
 * that the ratio against our parsers is the price of their work over bare events. */

#include <benchmark/benchmark.h>
#include <expat.h>

#include <stddef.h>

#include <string>

namespace bench
{

struct XmlCounts
{
    size_t elements = 0, attributes = 0, textBytes = 0;
};

inline void ParseWithExpat(benchmark::State& state, const std::string& doc)
{
    XmlCounts counts;
    XML_Parser parser = XML_ParserCreate(NULL);
    for (auto _ : state)
    {
        XML_ParserReset(parser, NULL);
        XML_SetUserData(parser, &counts);
        XML_SetElementHandler(
            parser,
            [](void* u, const XML_Char*, const XML_Char** atts)
            {
                XmlCounts* c = static_cast<XmlCounts*>(u);
                c->elements++;
                for (int i = 0; atts[i]; i += 2)
                    c->attributes++;
            },
            [](void*, const XML_Char*) {});
        XML_SetCharacterDataHandler(parser, [](void* u, const XML_Char*, int len)
                                    { static_cast<XmlCounts*>(u)->textBytes += (size_t)len; });
        if (XML_Parse(parser, doc.data(), (int)doc.size(), 1) != XML_STATUS_OK)
            state.SkipWithError(XML_ErrorString(XML_GetErrorCode(parser)));
    }
    benchmark::DoNotOptimize(counts);
    state.SetBytesProcessed(state.iterations() * (int64_t)doc.size());
    XML_ParserFree(parser);
}

} // namespace bench

#endif
