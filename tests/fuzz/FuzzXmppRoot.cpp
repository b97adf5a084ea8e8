/* A whole XMPP stream through the root element, as the protocol stream reads it: leniently, in pieces.
   The first byte seeds the piece sizes. A stream that parses is written; what was written parses and
   writes back to the same bytes. */
#include "schemas/XmppRoot/ZelSchemaXmppRoot.h"

#include "xml/ZelXmlModule.h"
#include "xml/ZelXsdParser.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace
{

// Aborts so that the fuzzer records the input as a failure; unlike assert, it stays active when
// NDEBUG is defined.
void Check_(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "fuzz_xmpp_root: %s\n", what);
        abort();
    }
}

// Copies by length and not up to the first zero byte, so the later comparison covers all of the
// output.
std::string Write_(const ZelSharedPtr* root)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    Check_(ZelXmppRootWrite(root, 0, &out), "the writer failed");
    std::string text(ZelStringCStr(&out), ZelStringLength(&out));
    ZelStringDestruct(&out);
    return text;
}

// Returns a value the caller must free with ZelXsdBindingDelete, or NULL when a piece was refused.
// Parsing stops at the first refused piece.
ZelSharedPtr* Parse_(const uint8_t* data, size_t size, uint32_t seed)
{
    ZelXsdParser parser;
    Check_(ZelXsdParserConstruct(&parser, ZelXmppRootGetSchema(), 0, ZelAllocatorGetDefault()) != NULL,
           "construct failed");
    ZelXsdParserSetLenient(&parser, 1);
    ZelXmlMemorySource source;
    ZelXmlMemorySourceConstruct(&source, NULL, 0, ZEL_TRUE);
    size_t at = 0;
    bool ok = true;
    while (ok && at < size)
    {
        // A linear congruential step on wrapping unsigned arithmetic, so the same seed gives the
        // same cuts again. Pieces are 1 to 64 bytes: seed 0 becomes 12345, whose upper half is 0,
        // giving 1 byte; the next state is 3554416254, whose upper half 54236 leaves 28, giving 29
        // bytes.
        seed = seed * 1103515245u + 12345u;
        size_t piece = 1 + (seed >> 16) % 64;
        if (piece > size - at)
            piece = size - at;
        ZelXmlMemorySourceSetData(&source, data + at, piece);
        ok = ZelXsdParserParseMore(&parser, &source.source);
        at += piece;
    }
    ZelSharedPtr* value = ok ? static_cast<ZelSharedPtr*>(parser.result) : NULL;
    // Taking the result out of the parser keeps the destructor below from freeing what is
    // returned.
    if (value != NULL)
        parser.result = NULL;
    ZelXsdParserDestruct(&parser);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = ZelXmlInitialize();
    Check_(started, "the XML module did not start");
    if (size < 1)
        return 0;
    ZelSharedPtr* root = Parse_(data + 1, size - 1, data[0]);
    if (root == NULL)
        return 0;
    const std::string written = Write_(root);
    ZelXsdBindingDelete(root);
    // The second parse has a fixed seed, so its cuts do not depend on the input's first byte.
    ZelSharedPtr* again = Parse_(reinterpret_cast<const uint8_t*>(written.data()), written.size(), 1);
    Check_(again != NULL, "a written stream does not parse");
    const std::string rewritten = Write_(again);
    // Both texts are printed before the check, because the check aborts.
    if (rewritten != written)
        fprintf(stderr, "written:\n%s\nwritten back:\n%s\n", written.c_str(), rewritten.c_str());
    Check_(rewritten == written, "a written stream does not write back the same");
    ZelXsdBindingDelete(again);
    return 0;
}
