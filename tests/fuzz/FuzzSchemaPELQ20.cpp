/* The client control protocol's one document element over arbitrary bytes, read as the portal
   session reads application messages (PELQ20RootParseBuffer): a document that parses is written;
   what was written parses and writes back to the same bytes. The same bytes, with the
   text after every Token, Challenge and ChallengeResponse start tag replaced by a marker, are read
   again with validation on while every level of the parser's log is captured: no line may carry
   the marker. */
#include "schemas/PELQ20/ZelSchemaPELQ20.h"
#include "tests/fuzz/FuzzSchemaRoundTrip.h"

#include <string>

namespace
{

const char kMarker_[] = "Pq2-secret-2qP";

struct RootEntry_
{
    const char* element;
    ZelSharedPtr* (*parse)(const void* data, size_t length, uint32_t options, ZelAllocator* allocator);
    ZelBool (*serialize)(const ZelSharedPtr* value, uint32_t options, ZelString* output);
    void (*free)(ZelSharedPtr* value);
};

/* The round trip reads without flags, through the session's entry; the secret check asks for
   validation, which only the entry taking flags gives. */
ZelSharedPtr* Parse_(const void* data, size_t length, uint32_t options, ZelAllocator* allocator)
{
    return options == 0 ? PELQ20RootParseBuffer(data, length, allocator)
                        : PELQ20RootParseEx(data, length, options, allocator);
}

const RootEntry_ kEntries_[] = {{"Root", Parse_, PELQ20RootSerialize, PELQ20RootDestroy}};

std::string MarkSecrets_(const std::string& source)
{
    return FuzzSchemaMarkTexts(source, {"<Token>", "<Challenge>", "<ChallengeResponse>"}, kMarker_);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzSchemaEntries("fuzz_schema_pelq20", kEntries_, data, size, MarkSecrets_, kMarker_);
}
