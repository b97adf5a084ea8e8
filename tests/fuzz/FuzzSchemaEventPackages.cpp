/* The participant, selected-participant and mesh packages over arbitrary bytes; the first byte picks
   the package. A document that parses is written, with long and with short names; what was written
   parses and writes back to the same bytes. */
#include "schemas/ZelMeshPackage/ZelSchemaZelMeshPackage.h"
#include "schemas/ZelParticipantPackage/ZelSchemaZelParticipantPackage.h"
#include "schemas/ZelSelectedParticipantPackage/ZelSchemaZelSelectedParticipantPackage.h"

#include "xml/ZelXmlModule.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace
{

struct Entry_
{
    const char* name;
    ZelSharedPtr* (*parse)(const void* data, size_t length, uint32_t options, ZelAllocator* allocator);
    ZelBool (*write)(const ZelSharedPtr* value, uint32_t options, ZelString* output);
    void (*free)(ZelSharedPtr* value);
};

const Entry_ kEntries[] = {
    {"participant", ZelPartPkgParticipantPackageParse, ZelPartPkgParticipantPackageSerializeDocument,
     ZelPartPkgParticipantPackageFree},
    {"selectedParticipant", ZelSelPartPkgSelectedParticipantPackageParse,
     ZelSelPartPkgSelectedParticipantPackageSerializeDocument, ZelSelPartPkgSelectedParticipantPackageFree},
    {"mesh", ZelMeshPkgMeshPackageParse, ZelMeshPkgMeshPackageSerializeDocument, ZelMeshPkgMeshPackageFree},
};

void Check_(bool condition, const Entry_& e, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "fuzz_schema_event_packages: %s: %s\n", e.name, what);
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
    if (size == 0)
        return 0;
    const Entry_& e = kEntries[data[0] % (sizeof kEntries / sizeof kEntries[0])];
    ZelSharedPtr* value = e.parse(data + 1, size - 1, 0, ZelAllocatorGetDefault());
    if (value == NULL)
        return 0;
    for (uint32_t options = 0; options < 2; ++options)
    {
        std::string first = Write_(e, value, options);
        ZelSharedPtr* again = e.parse(first.data(), first.size(), 0, ZelAllocatorGetDefault());
        Check_(again != NULL, e, "what was written does not parse");
        Check_(Write_(e, again, options) == first, e, "what was written does not write back the same");
        e.free(again);
    }
    e.free(value);
    return 0;
}
