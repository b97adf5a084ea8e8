/* The conference-control command bodies and the commands, replies and packet documents over arbitrary
   bytes; the first byte picks the entry point. */
#include "schemas/ZelCmcp/ZelSchemaZelCmcp.h"
#include "tests/fuzz/FuzzSchemaRoundTrip.h"

namespace
{

#define ENTRY_(name, type) {name, ZelCmcp##type##Parse, ZelCmcp##type##WriteDocument, ZelCmcp##type##Free}
const FuzzSchemaEntry kEntries[] = {
    ENTRY_("conferenceCreate", ConferenceCreate), ENTRY_("conferenceModify", ConferenceModify),
    ENTRY_("conferenceDestroy", ConferenceDestroy), ENTRY_("mesh", Mesh), ENTRY_("unmesh", Unmesh),
    ENTRY_("addUsers", AddUsers), ENTRY_("joined", Joined), ENTRY_("left", Left),
    ENTRY_("conferenceJoin", ConferenceJoin), ENTRY_("conferenceAccept", ConferenceAccept),
    ENTRY_("conferenceReject", ConferenceReject), ENTRY_("conferenceLeave", ConferenceLeave),
    ENTRY_("conferenceUpdate", ConferenceUpdate), ENTRY_("conferenceShow", ConferenceShow),
    ENTRY_("conferenceShowSelected", ConferenceShowSelected), ENTRY_("subscribe", Subscribe),
    ENTRY_("unsubscribe", Unsubscribe), ENTRY_("notify", Notify), ENTRY_("genericCommand", GenericCommand),
    ENTRY_("commands", Commands), ENTRY_("replies", Replies), ENTRY_("packet", Packet),
};
#undef ENTRY_

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0)
        FuzzSchemaRoundTrip("fuzz_schema_cmcp", kEntries[data[0] % (sizeof kEntries / sizeof kEntries[0])], data + 1,
                            size - 1);
    return 0;
}
