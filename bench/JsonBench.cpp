/* The JSON parser beside a widely used C++ JSON library, over the same documents of a few shapes
   (about 1 MiB in all); prints our throughput over theirs for each shape. */
#include "bench/BenchSupport.h"
#include "web/ZelJson.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace
{

/* Deterministic documents, each near 256 KiB. */
std::string SmallObjects()
{
    // Each builder appends whole elements and tests the size before each one, so a text ends a
    // little past 262144 bytes and is closed by its bracket afterwards. Nothing is cut in the
    // middle.
    std::string s = "[";
    for (int i = 0; s.size() < 256 * 1024; ++i)
    {
        // The comma goes before every element but the first, because JSON allows none before the
        // closing bracket.
        if (i)
            s += ',';
        // Every field derives from i, so each run parses the same bytes. For i = 5 the name is
        // user9574 (5 * 7919 = 39595, modulo 10007), active is true because 5 % 3 is 2, and score
        // is 5.5.
        s += "{\"id\":" + std::to_string(i) + ",\"name\":\"user" + std::to_string(i * 7919 % 10007) +
             "\",\"active\":" + (i % 3 ? "true" : "false") + ",\"score\":" + std::to_string(i % 1000) + "." +
             std::to_string(i % 97) + ",\"tags\":[\"a\",\"b\"],\"parent\":null}";
    }
    return s + "]";
}

// Cycles through four spellings of a number: a short integer, a negative fraction, a fraction with
// a negative exponent, and a full 32-bit unsigned value that may exceed the signed 32-bit range.
std::string Numbers()
{
    std::string s = "[";
    uint32_t x = 12345;
    for (int i = 0; s.size() < 256 * 1024; ++i)
    {
        // Unsigned arithmetic wraps modulo 2^32, which is well defined, so the fixed seed gives
        // the same sequence on every platform. The first step yields 3554416254, and case 0 writes
        // it as 16254.
        x = x * 1103515245u + 12345u;
        if (i)
            s += ',';
        switch (i % 4)
        {
        case 0: s += std::to_string(x % 100000); break;
        case 1:
            s.append("-").append(std::to_string(x % 1000)).append(".").append(std::to_string(x % 10007));
            break;
        // The digit before the point is a single one, so no forbidden leading zero can appear. The
        // exponent runs from e-0 to e-19.
        case 2: s += std::to_string(x % 10) + "." + std::to_string(x % 1000) + "e-" + std::to_string(x % 20); break;
        default: s += std::to_string(x); break;
        }
    }
    return s + "]";
}

std::string EscapedStrings()
{
    std::string s = "[";
    for (int i = 0; s.size() < 256 * 1024; ++i)
    {
        if (i)
            s += ',';
        s += '"';
        // The doubled backslashes leave JSON escapes in the text, so the parser must decode them.
        // One piece is 52 bytes and a string holds 40, about 2 KiB, which is also how far the text
        // can overshoot its target size.
        for (int k = 0; k < 40; ++k)
            s += "line of text \\\"quoted\\\" \\\\ path\\/to\\n\\t\\u00e9\\u20ac ";
        s += '"';
    }
    return s + "]";
}

std::string Mixed()
{
    std::string s = "{\"events\":[";
    for (int i = 0; s.size() < 256 * 1024; ++i)
    {
        if (i)
            s += ',';
        s += "{\"type\":\"participant\",\"seq\":" + std::to_string(i) +
             ",\"data\":{\"display\":\"Name \\u00c4\\u00df " + std::to_string(i) +
             "\",\"media\":{\"audio\":true,\"video\":false,\"bitrate\":[128000,256000,512000]},"
             "\"uri\":\"https:\\/\\/example.invalid\\/room\\/" +
             std::to_string(i) + "\"}}";
    }
    return s + "]}";
}

// The static vector is built on the first call and not changed afterwards, so the string addresses
// that main hands to the benchmarks stay valid for all runs.
const std::vector<std::pair<std::string, std::string>>& Documents()
{
    static const std::vector<std::pair<std::string, std::string>> documents = {
        {"SmallObjects", SmallObjects()},
        {"Numbers", Numbers()},
        {"EscapedStrings", EscapedStrings()},
        {"Mixed", Mixed()},
    };
    return documents;
}

void ParseZel(benchmark::State& state, const std::string* text)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    for (auto _ : state)
    {
        // The value is built and destructed inside the loop, so the measured time includes freeing
        // the tree. The reference pays the same when its value leaves scope.
        ZelJson value;
        if (ZelJsonConstructCStrLen(&value, text->data(), text->size(), allocator) == NULL)
        {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(value.payload);
        ZelJsonDestruct(&value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text->size()));
}

void ParseReference(benchmark::State& state, const std::string* text)
{
    for (auto _ : state)
    {
        // Malformed text would throw here instead of returning an error, so there is no result to
        // test.
        nlohmann::json value = nlohmann::json::parse(*text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text->size()));
}

void SerializeZel(benchmark::State& state, const std::string* text)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelJson value;
    ZelJsonConstructCStrLen(&value, text->data(), text->size(), allocator);
    for (auto _ : state)
    {
        // A new string for each pass keeps the cost of growing the output in the measurement, as
        // dump() does by returning a new string.
        ZelString out;
        ZelStringConstructDefault(&out, allocator);
        ZelJsonSerialize(&value, &out);
        benchmark::DoNotOptimize(out.data);
        ZelStringDestruct(&out);
    }
    ZelJsonDestruct(&value);
    // The rate counts the bytes of the input text, not of the output. Both serializers use this
    // same figure, so their ratio depends on time alone even where they spell a string
    // differently.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text->size()));
}

void SerializeReference(benchmark::State& state, const std::string* text)
{
    nlohmann::json value = nlohmann::json::parse(*text);
    for (auto _ : state)
    {
        std::string out = value.dump();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text->size()));
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    for (const auto& [shape, text] : Documents())
    {
        // The loop binds by reference, so &text points into the static vector and not at a copy
        // that would die with the iteration.
        benchmark::RegisterBenchmark(("Parse/Zel/" + shape).c_str(), ParseZel, &text);
        benchmark::RegisterBenchmark(("Parse/Reference/" + shape).c_str(), ParseReference, &text);
        benchmark::RegisterBenchmark(("Serialize/Zel/" + shape).c_str(), SerializeZel, &text);
        benchmark::RegisterBenchmark(("Serialize/Reference/" + shape).c_str(), SerializeReference, &text);
    }
    bench::RatioReporter reporter("Zel", "Reference", "reference");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
