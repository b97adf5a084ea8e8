/* The user service's parse entries over arbitrary bytes, the first byte picking the element: a
   document that parses is written; what was written parses and writes back to the same bytes.
   The same bytes, with the text of every PIN, password, token and key element replaced by a
   marker, are read again with validation on while every level of the parser's log is captured:
   no line may carry the marker. */
#include "schemas/PortalUser/tests/PortalUserEntries.h"
#include "tests/fuzz/FuzzSchemaRoundTrip.h"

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
    return FuzzSchemaEntries("fuzz_schema_portal_user", kPortalUserEntries, data, size, MarkSecrets_,
                             kMarker_);
}
