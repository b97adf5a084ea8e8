/* NFC over address-sized and long texts beside ICU's unorm2_normalize, in one run: plain ASCII,
   Latin-1 and Hangul syllables (already NFC: the quick check's road), and decomposed Latin and
   conjoining jamo (the full decompose-and-compose road). ICU gets the same text in UTF-16,
   converted before timing; the table at the end gives code points per second and ours over ICU. */
#include "xmpp/ZelPrecis.h"

#include "bench/BenchSupport.h"

#include <unicode/unorm2.h>

#include <stdio.h>

#include <string>
#include <vector>

namespace
{

typedef std::vector<int32_t> Cps;

// Appends whole units, so the result can exceed count: the 37 code points of the Ascii unit give
// 74 for 64, and 4107 for 4096. The unit must not be empty, or the loop would not end.
Cps Repeat(const Cps& unit, size_t count)
{
    Cps text;
    while (text.size() < count)
        text.insert(text.end(), unit.begin(), unit.end());
    return text;
}

// A kind that matches no name falls through to the jamo text, so the names in main must be spelled
// exactly as here. In that text 0x1112, 0x1161, 0x11AB compose to the single syllable 0xD55C.
Cps Text(const std::string& kind, size_t count)
{
    if (kind == "Ascii")
        return Repeat({'j', 'u', 'l', 'i', 'e', 't', '.', 'c', 'a', 'p', 'u', 'l', 'e', 't', '@', 'v', 'e', 'r',
                       'o', 'n', 'a', '.', 'e', 'x', 'a', 'm', 'p', 'l', 'e', '/', 'b', 'a', 'l', 'c', 'o', 'n', 'y'},
                      count);
    if (kind == "Latin1")
        return Repeat({0xC7, 'a', ' ', 0xE9, 't', 0xE9, ' ', 'r', 0xE9, 'g', 'l', 0xE9, ',', ' ', 'g', 'a', 'r',
                       0xE7, 'o', 'n', ' ', 0xE0, ' ', 'M', 0xFC, 'n', 'c', 'h', 'e', 'n', ' ', 0xF1, 0xF8},
                      count);
    if (kind == "Hangul")
        return Repeat({0xD55C, 0xAD6D, 0xC5B4, ' ', 0xD68C, 0xC758, 0xC2E4, ' ', 0xC548, 0xB155, 0xD558, 0xC138,
                       0xC694},
                      count);
    // Base letters are followed by combining marks that NFC merges: C with 0x327 becomes 0xC7, and
    // e with 0x301 becomes 0xE9. The output is therefore shorter than the input.
    if (kind == "LatinDecomposed")
        return Repeat({'C', 0x327, 'a', ' ', 'e', 0x301, 't', 'e', 0x301, ' ', 'r', 'e', 0x301, 'g', 'l', 'e',
                       0x301, ' ', 'M', 'u', 0x308, 'n', 'c', 'h', 'e', 'n'},
                      count);
    /* HangulJamo */
    return Repeat({0x1112, 0x1161, 0x11AB, 0x1100, 0x116E, 0x11A8, 0x110B, 0x1165, ' '}, count);
}

std::vector<UChar> Utf16(const Cps& cps)
{
    std::vector<UChar> text;
    for (int32_t cp : cps)
    {
        if (cp < 0x10000)
        {
            text.push_back((UChar)cp);
        }
        else
        {
            // 0xD7C0 is 0xD800 less 0x40, which takes off the 0x10000 offset in the same addition.
            // 0x1F600 gives 0xD83D and then 0xDE00. The present texts all stay below 0x10000 and
            // take the other branch.
            text.push_back((UChar)(0xD7C0 + (cp >> 10)));
            text.push_back((UChar)(0xDC00 | (cp & 0x3FF)));
        }
    }
    return text;
}

void NfcZel(benchmark::State& state, std::string kind)
{
    const Cps cps = Text(kind, (size_t)state.range(0));
    // Both strings are constructed before the loop and out receives every pass's result, much as
    // the ICU side reuses one buffer.
    ZelUtf32String in, out;
    ZelUtf32StringConstructCStrLen(&in, cps.data(), (uint32_t)cps.size(), ZelAllocatorGetDefault());
    ZelUtf32StringConstructDefault(&out, ZelAllocatorGetDefault());
    for (auto _ : state)
    {
        if (!ZelUnicodeNormalizeNfc(&out, &in))
        {
            state.SkipWithError("NFC failed");
            break;
        }
        benchmark::DoNotOptimize(out.data);
    }
    // Counts the code points really built, not the requested size, since Repeat may overshoot.
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)cps.size());
    ZelUtf32StringDestruct(&out);
    ZelUtf32StringDestruct(&in);
}

void NfcIcu(benchmark::State& state, std::string kind)
{
    const Cps cps = Text(kind, (size_t)state.range(0));
    const std::vector<UChar> in = Utf16(cps);
    // NFC can grow UTF-16 text to at most three times its length, so the buffer suffices for any
    // input and no allocation of ours falls inside the loop.
    std::vector<UChar> out(in.size() * 3 + 16);
    UErrorCode error = U_ZERO_ERROR;
    // ICU owns this shared instance, so it is not closed here.
    const UNormalizer2* nfc = unorm2_getNFCInstance(&error);
    if (U_FAILURE(error))
    {
        state.SkipWithError("ICU has no NFC instance");
        return;
    }
    for (auto _ : state)
    {
        // ICU functions return at once when the code they receive already holds a failure, so it
        // is reset before each call.
        error = U_ZERO_ERROR;
        int32_t n = unorm2_normalize(nfc, in.data(), (int32_t)in.size(), out.data(), (int32_t)out.size(), &error);
        if (U_FAILURE(error))
        {
            state.SkipWithError("ICU normalisation failed");
            break;
        }
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out.data());
    }
    // Code points are counted here too, not UTF-16 units, so that the two rates share one unit.
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)cps.size());
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    for (const char* kind : {"Ascii", "Latin1", "Hangul", "LatinDecomposed", "HangulJamo"})
    {
        for (int size : {64, 4096})
        {
            // The two names differ only in their last part, Zel or ICU, the same words the
            // reporter is given to pair them.
            benchmark::RegisterBenchmark((std::string("Nfc/") + kind + "/Zel").c_str(), NfcZel, kind)->Arg(size);
            benchmark::RegisterBenchmark((std::string("Nfc/") + kind + "/ICU").c_str(), NfcIcu, kind)->Arg(size);
        }
    }
    printf("Unicode tables %s\n", ZelUnicodeGetVersion());
    bench::RatioReporter reporter("Zel", "ICU", "", "items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
