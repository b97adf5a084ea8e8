/* The user service's parse entries over arbitrary bytes, the first byte picking the element: a
   document that parses is written; what was written parses and writes back to the same bytes.
   The same bytes, with the text of every PIN, password, token and key element replaced by a
   marker, are read again with validation on while every level of the parser's log is captured:
   no line may carry the marker. */
#include "Zel/Os/tests/ZelLogCapture.h"
#include "schemas/PortalUser/tests/PortalUserEntries.h"
#include "tests/fuzz/FuzzSchemaRoundTrip.h"
#include "xml/ZelXsdParser.h"

#include <string>

namespace
{

const char kMarker_[] = "Mq7-secret-7qM";

bool IsSecretName_(const std::string& name)
{
    const std::string local = name.substr(name.find(':') == std::string::npos ? 0 : name.find(':') + 1);
    for (const char* word : {"PIN", "assword", "oken", "Key"})
        if (local.find(word) != std::string::npos)
            return true;
    return false;
}

/* The document with the marker in place of the text that follows each secret element's start tag. */
std::string MarkSecrets_(const std::string& doc)
{
    std::string out;
    size_t at = 0;
    while (at < doc.size())
    {
        size_t open = doc.find('<', at);
        size_t close = open == std::string::npos ? open : doc.find('>', open);
        if (close == std::string::npos)
            break;
        out.append(doc, at, close + 1 - at);
        at = close + 1;
        size_t end = doc.find_first_of(" \t\r\n/>", open + 1);
        if (doc[close - 1] == '/' || !IsSecretName_(doc.substr(open + 1, end - open - 1)))
            continue;
        size_t next = doc.find('<', at);
        out += kMarker_;
        at = next == std::string::npos ? doc.size() : next;
    }
    out.append(doc, at, std::string::npos);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t count = sizeof kPortalUserEntries / sizeof kPortalUserEntries[0];
    const PortalUserEntry& e = kPortalUserEntries[data[0] % count];
    const FuzzSchemaEntry entry = {e.element, e.parse, e.serialize, e.free};
    FuzzSchemaRoundTrip("fuzz_schema_portal_user", entry, data + 1, size - 1);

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
        FuzzSchemaCheck(line.find(kMarker_) == std::string::npos, "fuzz_schema_portal_user", e.element,
                        "a log line carries a secret's text");
    return 0;
}
