/* The commands, replies and packet documents over arbitrary bytes, the command bodies inside the
   commands; the first byte picks the document. */
#include "schemas/ZelCmcp/ZelSchemaZelCmcp.h"
#include "tests/fuzz/FuzzSchemaRoundTrip.h"

namespace
{

#define ENTRY_(name, type) {name, ZelCmcp##type##Parse, ZelCmcp##type##WriteDocument, ZelCmcp##type##Free}
const FuzzSchemaEntry kEntries[] = {ENTRY_("commands", Commands), ENTRY_("replies", Replies),
                                    ENTRY_("packet", Packet)};
#undef ENTRY_

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0)
        FuzzSchemaRoundTrip("fuzz_schema_cmcp", kEntries[data[0] % (sizeof kEntries / sizeof kEntries[0])], data + 1,
                            size - 1);
    return 0;
}
