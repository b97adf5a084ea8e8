/* The guest service's parse entries over arbitrary bytes, the first byte picking the element: a
   document that parses is written; what was written parses and writes back to the same bytes.
   The same bytes, with the text after every roomKey, pin, pak and pak2 start tag replaced by a
   marker, are read again with validation on while every level of the parser's log is captured:
   no line may carry the marker. */
#include "schemas/PortalGuest/tests/PortalGuestEntries.h"
#include "tests/fuzz/FuzzSchemaRoundTrip.h"

#include <string>

namespace
{

const char kMarker_[] = "Gq7-secret-7qG";

std::string MarkSecrets_(const std::string& source)
{
    return FuzzSchemaMarkTexts(source, {"<roomKey>", "<pin>", "<pak>", "<pak2>"}, kMarker_);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzSchemaEntries("fuzz_schema_portal_guest", kPortalGuestEntries, data, size, MarkSecrets_,
                             kMarker_);
}
