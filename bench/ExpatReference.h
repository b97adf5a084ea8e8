#ifndef BENCH_EXPATREFERENCE_H
#define BENCH_EXPATREFERENCE_H

/* libexpat as the reference of the XML benchmarks: it parses with handlers that only count, so
 * that the ratio against our parsers is the price of their work over bare events. */

#include <benchmark/benchmark.h>
#include <expat.h>

#include <stddef.h>

#include <string>
#include <vector>

namespace bench
{

struct XmlCounts
{
    size_t elements = 0, attributes = 0, textBytes = 0;
};

/* Handlers that only count what the parser reports, into counts. */
inline void SetCountingHandlers(XML_Parser parser, XmlCounts* counts)
{
    XML_SetUserData(parser, counts);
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
}

inline void ParseWithExpat(benchmark::State& state, const std::string& doc)
{
    XmlCounts counts;
    XML_Parser parser = XML_ParserCreate(NULL);
    for (auto _ : state)
    {
        XML_ParserReset(parser, NULL);
        SetCountingHandlers(parser, &counts);
        if (XML_Parse(parser, doc.data(), (int)doc.size(), 1) != XML_STATUS_OK)
            state.SkipWithError(XML_ErrorString(XML_GetErrorCode(parser)));
    }
    benchmark::DoNotOptimize(counts);
    state.SetBytesProcessed(state.iterations() * (int64_t)doc.size());
    XML_ParserFree(parser);
}

/* The same handlers over pieces of one stream: the start once, then each piece in turn per run, as
 * a client reads stanzas; bytes processed are the pieces' alone. */
inline void ParsePiecesWithExpat(benchmark::State& state, const std::string& start,
                                 const std::vector<std::string>& pieces)
{
    XmlCounts counts;
    XML_Parser parser = XML_ParserCreate(NULL);
    SetCountingHandlers(parser, &counts);
    if (XML_Parse(parser, start.data(), (int)start.size(), 0) != XML_STATUS_OK)
        state.SkipWithError(XML_ErrorString(XML_GetErrorCode(parser)));
    int64_t bytes = 0;
    for (auto _ : state)
        for (const std::string& piece : pieces)
        {
            if (XML_Parse(parser, piece.data(), (int)piece.size(), 0) != XML_STATUS_OK)
            {
                state.SkipWithError(XML_ErrorString(XML_GetErrorCode(parser)));
                break;
            }
            bytes += (int64_t)piece.size();
        }
    benchmark::DoNotOptimize(counts);
    state.SetBytesProcessed(bytes);
    XML_ParserFree(parser);
}

} // namespace bench

#endif
