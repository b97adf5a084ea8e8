/* The user service's parse entries over arbitrary bytes, the first byte picking the element: a
   document that parses is written; what was written parses and writes back to the same bytes. */
#include "schemas/PortalUser/tests/PortalUserEntries.h"
#include "tests/fuzz/FuzzSchemaRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t count = sizeof kPortalUserEntries / sizeof kPortalUserEntries[0];
    const PortalUserEntry& e = kPortalUserEntries[data[0] % count];
    const FuzzSchemaEntry entry = {e.element, e.parse, e.serialize, e.free};
    FuzzSchemaRoundTrip("fuzz_schema_portal_user", entry, data + 1, size - 1);
    return 0;
}
