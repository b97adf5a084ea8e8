/* A search answer of 1000 entities inside its SOAP envelope, as the portal session receives a
   directory page: the envelope binding reading it into values, and writing those values back,
   beside libexpat reading the same bytes with handlers that only count. The closing ratio is
   parse over expat; above 1 we are faster. */
#include "bench/BenchSupport.h"
#include "bench/ExpatReference.h"
#include "bench/PortalSearchDocument.h"
#include "schemas/PortalSoap/ZelSchemaPortalSoap.h"
#include "xml/ZelXmlModule.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{

std::string WriteSearchEnvelope_(size_t count)
{
    // The inner response declares its own default namespace, which replaces the envelope's for
    // everything below it, so a reader must follow the change in both directions.
    return "<Envelope xmlns=\"" ZEL_PORTAL_SOAP_NS "\"><Body>" + bench::PortalSearchResponse(count) + "</Body></Envelope>";
}

void BM_SearchEnvelopeParse(benchmark::State& state)
{
    // The library calls this function several times while it settles on an iteration count. The
    // static limits initialization to the first call, and its result is checked together with the
    // parse.
    static bool initialized = ZelXmlInitialize();
    // The size comes from Arg(1000) at registration. The text is fetched before the loop, so
    // building it is not timed.
    const std::string& doc = bench::Document<WriteSearchEnvelope_>(state.range(0));
    for (auto _ : state)
    {
        ZelSharedPtr* value = ZelPortalSoapEnvelopeCreateFromXmlBuffer(doc.data(), doc.size(), 0,
                                                                       ZelAllocatorGetDefault());
        if (value == NULL || !initialized)
        {
            state.SkipWithError("the search envelope did not parse");
            break;
        }
        // Destroying the values inside the loop makes their release part of the parse time and
        // keeps memory from growing with the iterations.
        ZelPortalSoapEnvelopeDestroy(value);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)doc.size());
}
BENCHMARK(BM_SearchEnvelopeParse)->Arg(1000);

void BM_SearchEnvelopeWrite(benchmark::State& state)
{
    static bool initialized = ZelXmlInitialize();
    const std::string& doc = bench::Document<WriteSearchEnvelope_>(state.range(0));
    // Parsed once ahead of the loop, so that only writing is timed. The value is shared by all
    // passes and destroyed after the last.
    ZelSharedPtr* value = ZelPortalSoapEnvelopeCreateFromXmlBuffer(doc.data(), doc.size(), 0,
                                                                   ZelAllocatorGetDefault());
    if (value == NULL || !initialized)
    {
        state.SkipWithError("the search envelope did not parse");
        return;
    }
    size_t written = 0;
    for (auto _ : state)
    {
        ZelString out;
        ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
        if (!ZelPortalSoapEnvelopeSerialize(value, 0, &out))
        {
            state.SkipWithError("the search envelope could not be written");
            // break skips the destruct at the end of the loop body, so the string is released
            // here. The envelope is released after the loop on either path.
            ZelStringDestruct(&out);
            break;
        }
        written = out.size;
        ZelStringDestruct(&out);
    }
    ZelPortalSoapEnvelopeDestroy(value);
    // Each pass writes the same value, so the last size stands for all of them. This rate counts
    // output bytes, unlike the parse benchmark, which counts input bytes.
    state.SetBytesProcessed(state.iterations() * (int64_t)written);
}
BENCHMARK(BM_SearchEnvelopeWrite)->Arg(1000);

void BM_Expat(benchmark::State& state)
{
    // Uses the same builder and count as the parse benchmark, so the ratio compares identical
    // bytes.
    bench::ParseWithExpat(state, bench::Document<WriteSearchEnvelope_>(state.range(0)));
}
BENCHMARK(BM_Expat)->Arg(1000);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // The ratio pairs parsing with expat only; the write benchmark is in neither name given here.
    bench::RatioReporter reporter("BM_SearchEnvelopeParse", "BM_Expat", "expat");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
