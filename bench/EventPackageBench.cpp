/* A participant roster of 500 entries, as the conference server notifies it with short names: our
   binding parsing it into values and writing it back, beside libexpat reading the same bytes with
   handlers that only count. The closing ratio is parse over expat; above 1 we are faster. */
#include "bench/BenchSupport.h"
#include "bench/ExpatReference.h"
#include "schemas/ZelParticipantPackage/ZelSchemaZelParticipantPackage.h"
#include "xml/ZelXmlModule.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <string>

namespace
{

/* Each participant has an identity and a source, as a full roster notification carries them. */
ZelSharedPtr BuildRoster_(int64_t count)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr package = {};
    ZelVector<ZelSharedPtr> participants;
    ZelVectorConstructDefault(&participants, a);
    bool ok = true;
    // ok ends the loop at the first failure, and the check after it then aborts.
    for (int64_t i = 0; ok && i < count; ++i)
    {
        std::string n = std::to_string(i);
        ZelSharedPtr participant = {}, identity = {}, source = {};
        ZelVector<ZelSharedPtr> ids, sources;
        ZelVectorConstructDefault(&ids, a);
        ZelVectorConstructDefault(&sources, a);
        // The && chain stops at the first step that fails. Every display name holds an ampersand,
        // as in "User 7 & guest", so the writer has to escape it and the parsers have to resolve
        // an entity for each participant.
        ok = ZelPartPkgParticipantConstructCStr(&participant, ("sip:user" + n + "@example.com").c_str(),
                                                ("User " + n + " & guest").c_str(), "sip:conf@example.com", "1", 0,
                                                a) != NULL &&
             ZelProtocolIdentityConstructCStr(&identity, "client", "4.2", a) != NULL &&
             ZelProtocolSourceConstructCStr(&source, (uint32_t)i, "video", a) != NULL &&
             ZelVectorPushBack(&ids, &identity) && ZelVectorPushBack(&sources, &source) &&
             ZelPartPkgParticipantSetIdentity(&participant, &ids) != NULL &&
             ZelPartPkgParticipantSetSource(&participant, &sources) != NULL &&
             ZelVectorPushBack(&participants, &participant);
        // A chain that stopped early leaves later handles with no object, and those are passed
        // over. The local handles are given up in every round, failed or not.
        for (ZelSharedPtr* h : {&participant, &identity, &source})
            if (h->object != NULL)
                ZelSharedPtrDestruct(h);
        ZelVectorDestruct(&ids);
        ZelVectorDestruct(&sources);
    }
    // A roster that could not be built leaves nothing to measure, so the program ends here.
    if (!ok || ZelPartPkgParticipantPackageConstruct(&package, &participants, 1, a) == NULL ||
        ZelPartPkgParticipantPackageSetVersion(&package, 72) == NULL)
        abort();
    ZelVectorDestruct(&participants);
    // The caller takes over the handle and destructs it, as WriteRoster_ and BM_RosterWrite do.
    return package;
}

// Makes the text that both parsers read, so the document is our own writer's output. Passed to
// bench::Document as a template argument, which fixes its signature.
std::string WriteRoster_(size_t count)
{
    ZelSharedPtr package = BuildRoster_((int64_t)count);
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    if (!ZelPartPkgParticipantPackageSerializeDocument(&package, 1, &out))
        abort();
    // Copied by size before out is destructed, as the text has to outlive it.
    std::string text(ZelStringCStr(&out), out.size);
    ZelStringDestruct(&out);
    ZelSharedPtrDestruct(&package);
    return text;
}

void BM_RosterParse(benchmark::State& state)
{
    // Static, so the module starts once although the library may call this function several times
    // while it settles the number of iterations.
    static bool initialized = ZelXmlInitialize();
    const std::string& doc = bench::Document<WriteRoster_>(state.range(0));
    for (auto _ : state)
    {
        ZelSharedPtr* package = ZelPartPkgParticipantPackageParseDefault(doc.data(), doc.size(), ZelAllocatorGetDefault());
        if (package == NULL || !initialized)
        {
            state.SkipWithError("the roster did not parse");
            break;
        }
        // Inside the timed loop: the figure covers building the values and releasing them again.
        ZelPartPkgParticipantPackageFree(package);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)doc.size());
    // Blocks are counted in one more parse after the timed loop, so the counting allocator does
    // not slow the measured ones.
    bench::CountingAllocator counting;
    state.counters["allocs/doc"] = counting.blocks(
        [&]
        {
            if (ZelSharedPtr* package =
                    ZelPartPkgParticipantPackageParseDefault(doc.data(), doc.size(), counting.get()))
                ZelPartPkgParticipantPackageFree(package);
        });
}
BENCHMARK(BM_RosterParse)->Arg(500);

void BM_RosterWrite(benchmark::State& state)
{
    // Built before timing starts, so the loop measures the writing alone.
    ZelSharedPtr package = BuildRoster_(state.range(0));
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    size_t bytes = 0;
    for (auto _ : state)
    {
        // Empties the string between runs; otherwise bytes would take in the documents written
        // before.
        ZelStringClear(&out);
        // Sets aside 300 bytes a participant, 150,000 for 500, so that the string need not grow
        // step by step while writing.
        ZelStringReserve(&out, (uint32_t)(300 * state.range(0)));
        if (!ZelPartPkgParticipantPackageSerializeDocument(&package, 1, &out))
        {
            state.SkipWithError("the roster could not be written");
            break;
        }
        bytes = out.size;
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)bytes);
    ZelStringDestruct(&out);
    ZelSharedPtrDestruct(&package);
}
BENCHMARK(BM_RosterWrite)->Arg(500);

void BM_Expat(benchmark::State& state)
{
    // Asks for the same document as BM_RosterParse at the same count; the timing loop is inside
    // ParseWithExpat.
    bench::ParseWithExpat(state, bench::Document<WriteRoster_>(state.range(0)));
}
BENCHMARK(BM_Expat)->Arg(500);

} // namespace

int main(int argc, char** argv)
{
    // The two names have to match the registered functions. BM_RosterWrite is not part of the
    // ratio.
    return bench::RunInterleavedRatios(argc, argv, "BM_RosterParse", "BM_Expat", "expat");
}
