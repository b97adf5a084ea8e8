/* A generated binding over arbitrary bytes: the value family's fixture vocabulary. A document that
   parses is written; what was written parses and writes back to the same bytes, with long names
   and with short ones. */
#include "schemas/Values/ZelSchemaValues.h"

#include "xml/ZelXmlModule.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace
{

void Check_(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "fuzz_schema_values: %s\n", what);
        abort();
    }
}

std::string Write_(const ZelSharedPtr* roster, uint32_t options)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    Check_(ZelValuesRosterSerializeDocument(roster, options, &out), "the writer failed");
    std::string text(ZelStringCStr(&out), out.size);
    ZelStringDestruct(&out);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool initialized = ZelXmlInitialize();
    Check_(initialized, "the XML module did not start");
    ZelSharedPtr* roster = ZelValuesRosterParse(data, size, 0, ZelAllocatorGetDefault());
    if (roster == NULL)
        return 0;
    for (uint32_t options = 0; options < 2; ++options)
    {
        std::string first = Write_(roster, options);
        ZelSharedPtr* again = ZelValuesRosterParse(first.data(), first.size(), 0, ZelAllocatorGetDefault());
        Check_(again != NULL, "what was written does not parse");
        Check_(Write_(again, options) == first, "what was written does not write back the same");
        ZelValuesRosterFree(again);
    }
    ZelValuesRosterFree(roster);
    return 0;
}
