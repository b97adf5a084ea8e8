/* The binding parser over arbitrary bytes with the small test vocabulary. The first byte picks the
   options and leniency, the second where a stream is cut in two. A document that parses is written,
   and what was written must parse and write back to the same bytes. */
#include "xml/ZelXsdParser.h"
#include "xml/tests/ZelXsdTestVocabulary.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace
{

// Prints the reason, then aborts so that the fuzzer keeps the input.
void Check_(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "fuzz_xsd_parser: %s\n", what);
        abort();
    }
}

// Takes the text by length, so a zero byte in the output would not cut the comparison short.
std::string Write_(const TestCatalog* c)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    Check_(TestCatalogWrite(c, &out), "the writer failed");
    std::string text(ZelStringCStr(&out), ZelStringLength(&out));
    ZelStringDestruct(&out);
    return text;
}

// The value outlives its parser: the caller owns it and frees it with TestCatalogDestroy. NULL
// means that the document was refused.
TestCatalog* ParseOnce_(const void* data, size_t size, uint32_t options, int32_t lenient)
{
    ZelXsdParser parser;
    Check_(ZelXsdParserConstruct(&parser, &kTestCatalogRoot, options, ZelAllocatorGetDefault()) != NULL,
           "construct failed");
    ZelXsdParserSetLenient(&parser, lenient);
    void* value = ZelXsdParserParse(&parser, data, size);
    ZelXsdParserDestruct(&parser);
    return static_cast<TestCatalog*>(value);
}

// Feeds the same document in two reads, to reach the states in which a token is split. The value
// is not taken out or compared. The cut must not exceed size, or the second length would wrap.
void ParseInPieces_(const uint8_t* data, size_t size, size_t cut, uint32_t options)
{
    ZelXsdParser parser;
    Check_(ZelXsdParserConstruct(&parser, &kTestCatalogRoot, options, ZelAllocatorGetDefault()) != NULL,
           "construct failed");
    ZelXmlMemorySource source;
    ZelXmlMemorySourceConstruct(&source, data, cut, ZEL_TRUE);
    if (ZelXsdParserParseMore(&parser, &source.source))
    {
        ZelXmlMemorySourceSetData(&source, data + cut, size - cut);
        ZelXsdParserParseMore(&parser, &source.source);
    }
    // Checked after a refused piece as well, since deep nesting can end in a refusal.
    Check_(parser.depth <= ZEL_XSD_FRAMES_MAX, "the frame stack overflowed");
    ZelXsdParserDestruct(&parser);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // Bits 0 and 1 of the first byte index the table and bit 2 is the leniency: 6 gives index 2,
    // validation, and lenient 1.
    static const uint32_t kOptions[] = {0, ZEL_XSD_OPTION_SEQUENCE_AS_ALL, ZEL_XSD_OPTION_VALIDATE, 14};
    uint32_t options = kOptions[data[0] & 3];
    int32_t lenient = (data[0] >> 2) & 1;
    // The test avoids a remainder by zero when no document follows. Otherwise the cut stays below
    // the document's length: with size 12 and a second byte of 37 it is 37 % 10 = 7, leaving
    // pieces of 7 and 3 bytes.
    size_t cut = size > 2 ? data[1] % (size - 2) : 0;
    const uint8_t* doc = data + 2;
    size -= 2;

    TestCatalog* first = ParseOnce_(doc, size, options, lenient);
    if (first != NULL)
    {
        std::string written = Write_(first);
        TestCatalogDestroy(first, ZelAllocatorGetDefault());
        // The written text is parsed strictly and without options, however the input itself was
        // parsed.
        TestCatalog* again = ParseOnce_(written.data(), written.size(), 0, 0);
        Check_(again != NULL, "a written document does not parse");
        std::string rewritten = Write_(again);
        TestCatalogDestroy(again, ZelAllocatorGetDefault());
        Check_(rewritten == written, "a written document does not write back the same");
    }
    // Runs also when the whole document was refused, so broken input reaches the piecewise path
    // too.
    ParseInPieces_(doc, size, cut, options);
    return 0;
}
