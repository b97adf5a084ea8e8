/* The protocol header, a protocol source and the props that carry identities, over arbitrary
   bytes: a document that parses is written; what was written parses and writes back to the same
   bytes, with long names and with short ones. */
#include "schemas/Props/ZelSchemaProps.h"

#include "xml/ZelXmlModule.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace
{

struct Entry_
{
    const char* name;
    ZelSharedPtr* (*parse)(const void* data, size_t length, ZelAllocator* allocator);
    ZelBool (*write)(const ZelSharedPtr* value, uint32_t options, ZelString* output);
    void (*free)(ZelSharedPtr* value);
};

const Entry_ kEntries[] = {
    {"headerInfo", ZelProtocolParse, ZelProtocolHeaderInfoWriteDocument, ZelProtocolFreeParseResult},
    {"source", ZelProtocolSourceRootParse, ZelProtocolSourceRootWriteDocument, ZelProtocolSourceRootFreeParseResult},
    {"props", ZelPropsParseBuffer, ZelPropsSerialize, ZelPropsDelete},
};

void Check_(bool condition, const Entry_& e, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "fuzz_schema_protocol: %s: %s\n", e.name, what);
        abort();
    }
}

std::string Write_(const Entry_& e, const ZelSharedPtr* value, uint32_t options)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    Check_(e.write(value, options, &out), e, "the writer failed");
    std::string text(ZelStringCStr(&out), out.size);
    ZelStringDestruct(&out);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool initialized = ZelXmlInitialize();
    if (!initialized)
        abort();
    for (const Entry_& e : kEntries)
    {
        ZelSharedPtr* value = e.parse(data, size, ZelAllocatorGetDefault());
        if (value == NULL)
            continue;
        for (uint32_t options = 0; options < 2; ++options)
        {
            std::string first = Write_(e, value, options);
            ZelSharedPtr* again = e.parse(first.data(), first.size(), ZelAllocatorGetDefault());
            Check_(again != NULL, e, "what was written does not parse");
            Check_(Write_(e, again, options) == first, e, "what was written does not write back the same");
            e.free(again);
        }
        e.free(value);
    }
    return 0;
}
