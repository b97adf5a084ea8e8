/* Signaling packets over arbitrary bytes: a document that parses is written; what was written
   parses and writes back to the same bytes, with long names and with short ones. */
#include "schemas/Scip/ZelSchemaScip.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace
{

void Check_(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "fuzz_schema_scip: %s\n", what);
        abort();
    }
}

std::string Write_(const ZelSharedPtr* value, uint32_t options)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    Check_(ZelScipPacketSerialize(value, options, &out), "the writer failed");
    std::string text(ZelStringCStr(&out), out.size);
    ZelStringDestruct(&out);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool initialized = ZelScipInitialize();
    if (!initialized)
        abort();
    ZelSharedPtr* value = ZelScipPacketParseBufferOnce(data, size, ZelAllocatorGetDefault());
    if (value == NULL)
        return 0;
    for (uint32_t options = 0; options < 2; ++options)
    {
        /* A required element that the input leaves out is built as code builds it, without the
           attribute defaults that reading presets ("atomic" of commands); written and read once,
           it carries them, and from there the text must hold. */
        std::string first = Write_(value, options);
        ZelSharedPtr* again = ZelScipPacketParseBufferOnce(first.data(), first.size(), ZelAllocatorGetDefault());
        Check_(again != NULL, "what was written does not parse");
        std::string second = Write_(again, options);
        ZelScipPacketDelete(again);
        again = ZelScipPacketParseBufferOnce(second.data(), second.size(), ZelAllocatorGetDefault());
        Check_(again != NULL, "what was written does not parse");
        Check_(Write_(again, options) == second, "what was written does not write back the same");
        ZelScipPacketDelete(again);
    }
    ZelScipPacketDelete(value);
    return 0;
}
