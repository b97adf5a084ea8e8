/* The guest service's parse entries over arbitrary bytes, the first byte picking the element: a
   document that parses is written; what was written parses and writes back to the same bytes.
   The same bytes, with the text after every roomKey, pin, pak and pak2 start tag replaced by a
   marker, are read again with validation on while every level of the parser's log is captured:
   no line may carry the marker. */
#include "Zel/Os/tests/ZelLogCapture.h"
#include "schemas/PortalGuest/tests/PortalGuestEntries.h"
#include "tests/fuzz/FuzzSchemaRoundTrip.h"
#include "xml/ZelXsdParser.h"

#include <string>

namespace
{

const char kMarker_[] = "Gq7-secret-7qG";

std::string MarkSecrets_(std::string doc)
{
    for (const char* tag : {"<roomKey>", "<pin>", "<pak>", "<pak2>"})
    {
        const size_t length = std::char_traits<char>::length(tag);
        for (size_t at = doc.find(tag); at != std::string::npos; at = doc.find(tag, at + length))
        {
            const size_t text = at + length;
            const size_t next = doc.find('<', text);
            doc.replace(text, (next == std::string::npos ? doc.size() : next) - text, kMarker_);
        }
    }
    return doc;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t count = sizeof kPortalGuestEntries / sizeof kPortalGuestEntries[0];
    const PortalGuestEntry& e = kPortalGuestEntries[data[0] % count];
    const FuzzSchemaEntry entry = {e.element, e.parse, e.serialize, e.free};
    FuzzSchemaRoundTrip("fuzz_schema_portal_guest", entry, data + 1, size - 1);

    const std::string doc(reinterpret_cast<const char*>(data + 1), size - 1);
    if (doc.find(kMarker_) != std::string::npos)
        return 0;
    const std::string marked = MarkSecrets_(doc);
    if (marked == doc)
        return 0;
    ZelLogCapture log(ZelXsdParserGetLogCategory(),
                      {ZEL_LOGLEVEL_FATAL, ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_INFO,
                       ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_SENT, ZEL_LOGLEVEL_RECEIVED, ZEL_LOGLEVEL_ENTER,
                       ZEL_LOGLEVEL_LEAVE});
    for (uint32_t options : {ZEL_XSD_OPTION_VALIDATE, ZEL_XSD_OPTION_VALIDATE | ZEL_XSD_OPTION_STRICT})
    {
        ZelSharedPtr* value = e.parse(marked.data(), marked.size(), options, ZelAllocatorGetDefault());
        if (value != NULL)
            e.free(value);
    }
    for (const std::string& line : log.Messages())
        FuzzSchemaCheck(line.find(kMarker_) == std::string::npos, "fuzz_schema_portal_guest", e.element,
                        "a log line carries a secret's text");
    return 0;
}
