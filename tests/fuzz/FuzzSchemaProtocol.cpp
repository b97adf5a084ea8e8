/* The protocol header, a protocol source and the props that carry identities, over arbitrary
   bytes: a document that parses is written; what was written parses and writes back to the same
   bytes, with long names and with short ones. */
#include "schemas/Props/ZelSchemaProps.h"
#include "schemas/Protocol/tests/ZelProtocolTestRoot.h"
#include "tests/fuzz/FuzzSchemaRoundTrip.h"

namespace
{

/* These entry points take no parser options: the round trip passes 0, what they use. */
const FuzzSchemaEntry kEntries[] = {
    {"headerInfo",
     [](const void* d, size_t n, uint32_t, ZelAllocator* a) { return ZelProtocolParse(d, n, a); },
     ZelProtocolHeaderInfoWriteDocument, ZelProtocolFreeParseResult},
    {"source",
     [](const void* d, size_t n, uint32_t, ZelAllocator* a)
     { return kZelProtocolTestSourceRoot.Parse(d, n, a); },
     [](const ZelSharedPtr* v, uint32_t o, ZelString* out)
     { return kZelProtocolTestSourceRoot.WriteDocument(v, o, out); },
     ZelProtocolTestRoot<&kZelProtocolSourceUnit>::FreeParseResult},
    {"props", [](const void* d, size_t n, uint32_t, ZelAllocator* a) { return ZelPropsParseBuffer(d, n, a); },
     ZelPropsSerialize, ZelPropsDelete},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const FuzzSchemaEntry& e : kEntries)
        FuzzSchemaRoundTrip("fuzz_schema_protocol", e, data, size);
    return 0;
}
