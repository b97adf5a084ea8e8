/* A received source over arbitrary bytes: what parses converts to the session model's source and
   back. One round normalises (written sources always carry SSRC maps, and a remote control only
   with an id); from then on a round trip must write the same document. Documents are compared
   rather than sources, since a range that is not a number never equals itself. */
#include "schemas/Protocol/ZelSchemaProtocol.h"
#include "schemas/Protocol/ZelSourceConversion.h"
#include "schemas/Protocol/tests/ZelProtocolTestRoot.h"
#include "xml/ZelXmlModule.h"

#include <stdlib.h>

namespace
{
/* The source written and read back, with the document written; false when a step fails. */
bool RoundTrip_(const ZelSource* source, ZelSource* out, ZelString* document, ZelAllocator* a)
{
    ZelSharedPtr written;
    if (ZelProtocolSourceConstructFromSource(&written, source, a) == NULL)
        return false;
    bool ok = kZelProtocolTestSourceRoot.WriteDocument(&written, 0, document) &&
              ZelSourceConstructFromProtocol(out, &written, a) != NULL;
    ZelSharedPtrDestruct(&written);
    return ok;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool initialized = ZelXmlInitialize();
    (void)initialized;
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr* parsed = kZelProtocolTestSourceRoot.Parse(data, size, a);
    if (parsed == NULL)
        return 0;
    ZelSource first, second, third;
    if (ZelSourceConstructFromProtocol(&first, parsed, a) != NULL)
    {
        ZelString once, twice;
        ZelStringConstructDefault(&once, a);
        ZelStringConstructDefault(&twice, a);
        if (!RoundTrip_(&first, &second, &once, a))
            abort();
        if (!RoundTrip_(&second, &third, &twice, a))
            abort();
        ZelString settled;
        ZelStringConstructDefault(&settled, a);
        ZelSharedPtr written;
        if (ZelProtocolSourceConstructFromSource(&written, &third, a) == NULL ||
            !kZelProtocolTestSourceRoot.WriteDocument(&written, 0, &settled) ||
            !ZelStringEqual(&twice, &settled))
            abort();
        ZelSharedPtrDestruct(&written);
        ZelStringDestruct(&settled);
        ZelStringDestruct(&twice);
        ZelStringDestruct(&once);
        ZelSourceDestruct(&third);
        ZelSourceDestruct(&second);
        ZelSourceDestruct(&first);
    }
    kZelProtocolTestSourceRoot.FreeParseResult(parsed);
    return 0;
}
