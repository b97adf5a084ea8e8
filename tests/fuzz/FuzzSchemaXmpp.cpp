/* The language body, forms, discovery, result sets, search, advanced search, component messages, binding, receipts,
   update discovery, tokens, rooms (join, user, admin, owner, invitation, media, cursors, history), camera control, vCard, roster, addresses and delay over arbitrary bytes; the first byte
   picks the parser. A document that parses is written; what was written parses and writes back to
   the same bytes. */
#include "schemas/XmlLang/ZelSchemaXmlLang.h"
#include "schemas/XmppAddress/ZelSchemaXmppAddress.h"
#include "schemas/XmppAdvancedSearch/ZelSchemaXmppAdvancedSearch.h"
#include "schemas/XmppBind/ZelSchemaXmppBind.h"
#include "schemas/XmppComponentMessage/ZelSchemaXmppComponentMessage.h"
#include "schemas/XmppDiscoInfo/ZelSchemaXmppDiscoInfo.h"
#include "schemas/XmppConference/ZelSchemaXmppConference.h"
#include "schemas/XmppDelay/ZelSchemaXmppDelay.h"
#include "schemas/XmppDiscoItems/ZelSchemaXmppDiscoItems.h"
#include "schemas/XmppFecc/ZelSchemaXmppFecc.h"
#include "schemas/XmppMuc/ZelSchemaXmppMuc.h"
#include "schemas/XmppMessageCursor/ZelSchemaXmppMessageCursor.h"
#include "schemas/XmppMucAdmin/ZelSchemaXmppMucAdmin.h"
#include "schemas/XmppMucHistory/ZelSchemaXmppMucHistory.h"
#include "schemas/XmppMucMedia/ZelSchemaXmppMucMedia.h"
#include "schemas/XmppMucOwner/ZelSchemaXmppMucOwner.h"
#include "schemas/XmppMucUser/ZelSchemaXmppMucUser.h"
#include "schemas/XmppReceipts/ZelSchemaXmppReceipts.h"
#include "schemas/XmppRoster/ZelSchemaXmppRoster.h"
#include "schemas/XmppSearch/ZelSchemaXmppSearch.h"
#include "schemas/XmppTokenAuth/ZelSchemaXmppTokenAuth.h"
#include "schemas/XmppUpdateDisco/ZelSchemaXmppUpdateDisco.h"
#include "schemas/XmppVCard/ZelSchemaXmppVCard.h"

#include "xml/ZelXmlModule.h"
#include "xml/ZelXsdParser.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace
{

/* The card file reader, with the any-order flag the client passes. */
ZelSharedPtr* ParseVCard_(const void* data, size_t length, ZelAllocator* allocator)
{
    // The card parser takes a ZelString rather than a pointer and a length, so the bytes are put
    // into one first. This gives the card the same signature as the table's other parsers.
    ZelString text;
    // A string that can't be built gives NULL, which the caller treats like a document that does
    // not parse: the input is dropped without a failure.
    if (ZelStringConstructCStrLen(&text, static_cast<const char*>(data), (uint32_t)length, allocator) == NULL)
        return NULL;
    ZelSharedPtr* card = ZelXmppVCardParse(&text, ZEL_XSD_OPTION_SEQUENCE_AS_ALL, allocator);
    // The string goes whether or not the card parsed, and before the card is handed on, so the
    // card must not depend on it afterwards.
    ZelStringDestruct(&text);
    return card;
}

// One parser with the writer and the release function that belong to its result. Unlike
// FuzzSchemaEntry, parse takes no options here, so the one reader that needs a flag is wrapped by
// ParseVCard_.
struct Entry_
{
    // Used in failure messages only; it is never compared with the input, so it may be a free
    // label such as "token query".
    const char* name;
    ZelSharedPtr* (*parse)(const void* data, size_t length, ZelAllocator* allocator);
    // Write_ passes 0 as the options, the first of the two values that FuzzSchemaRoundTrip tries.
    ZelBool (*write)(const ZelSharedPtr* value, uint32_t options, ZelString* output);
    void (*free)(ZelSharedPtr* value);
};

// The position of a row is its selector: the first input byte modulo the row count. With 28 rows,
// byte 30 picks index 2, "disco#info"; a 29th row would make the same byte pick index 1, "x".
// Adding, removing or reordering rows therefore changes which parser a saved input reaches.
const Entry_ kEntries[] = {
    {"body", ZelXmlNamespaceBodyElementParseBuffer, ZelXmlNamespaceBodyElementSerialize, ZelXmlNamespaceBodyElementDelete},
    {"x", ZelXmppDataXParseBuffer, ZelXmppDataXSerialize, ZelXmppDataXDelete},
    {"disco#info", ZelXmppDiscoInfoQueryElementParseBuffer, ZelXmppDiscoInfoQueryElementSerialize, ZelXmppDiscoInfoQueryElementDelete},
    {"disco#items", ZelXmppDiscoItemsQueryElementParseBuffer, ZelXmppDiscoItemsQueryElementSerialize,
     ZelXmppDiscoItemsQueryElementDelete},
    {"set", ZelXmppResultSetManagementSetElementParseBuffer, ZelXmppResultSetManagementSetElementSerialize,
     ZelXmppResultSetManagementSetElementDelete},
    {"search", ZelXmppSearchQueryElementParseBuffer, ZelXmppSearchQueryElementSerialize, ZelXmppSearchQueryElementDelete},
    {"advanced", ZelXmppAdvancedSearchQueryElementParseBuffer, ZelXmppAdvancedSearchQueryElementSerialize,
     ZelXmppAdvancedSearchQueryElementDelete},
    {"request", ZelXmppComponentMessageRequestParseBuffer, ZelXmppComponentMessageRequestSerialize,
     ZelXmppComponentMessageRequestDelete},
    {"bind", ZelXmppBindElementParseBuffer, ZelXmppBindElementSerialize, ZelXmppBindElementDelete},
    {"received", ZelXmppMessageReceiptsReceivedElementParseBuffer, ZelXmppMessageReceiptsReceivedElementSerialize,
     ZelXmppMessageReceiptsReceivedElementDelete},
    {"UpdateDisco", ZelXmppUpdateDiscoElementParseBuffer, ZelXmppUpdateDiscoElementSerialize, ZelXmppUpdateDiscoElementDelete},
    {"token query", ZelXmppTokenAuthQueryElementParseBuffer, ZelXmppTokenAuthQueryElementSerialize,
     ZelXmppTokenAuthQueryElementDelete},
    {"token items", ZelXmppTokenAuthItemsElementParseBuffer, ZelXmppTokenAuthItemsElementSerialize,
     ZelXmppTokenAuthItemsElementDelete},
    {"muc#user", ZelXmppMucUserXParseBuffer, ZelXmppMucUserXSerialize, ZelXmppMucUserXDelete},
    {"roster", ZelXmppRosterQueryElementParseBuffer, ZelXmppRosterQueryElementSerialize, ZelXmppRosterQueryElementDelete},
    {"addresses", ZelXmppAddressesElementParseBuffer, ZelXmppAddressesElementSerialize, ZelXmppAddressesElementDelete},
    {"delay", ZelXmppDelayParseBuffer, ZelXmppDelaySerialize, ZelXmppDelayDelete},
    {"muc", ZelXmppMucXParseBuffer, ZelXmppMucXSerialize, ZelXmppMucXDelete},
    {"muc#admin", ZelXmppMucAdminQueryElementParseBuffer, ZelXmppMucAdminQueryElementSerialize,
     ZelXmppMucAdminQueryElementDelete},
    {"muc#owner", ZelXmppMucOwnerQueryElementParseBuffer, ZelXmppMucOwnerQueryElementSerialize,
     ZelXmppMucOwnerQueryElementDelete},
    {"conference", ZelXmppConferenceXParseBuffer, ZelXmppConferenceXSerialize, ZelXmppConferenceXDelete},
    {"fecc", ZelXmppFeccElementParseBuffer, ZelXmppFeccElementSerialize, ZelXmppFeccElementDelete},
    {"media start", ZelXmppMucMediaStartElementParseBuffer, ZelXmppMucMediaStartElementSerialize,
     ZelXmppMucMediaStartElementDelete},
    {"media conf", ZelXmppMucMediaConfElementParseBuffer, ZelXmppMucMediaConfElementSerialize, ZelXmppMucMediaConfElementDelete},
    {"cursor", ZelXmppMessageCursorQueryElementParseBuffer, ZelXmppMessageCursorQueryElementSerialize,
     ZelXmppMessageCursorQueryElementDelete},
    {"room history", ZelXmppMucHistoryQueryElementParseBuffer, ZelXmppMucHistoryQueryElementSerialize,
     ZelXmppMucHistoryQueryElementDelete},
    {"vCard", ParseVCard_, ZelXmppVCardElementSerialize, ZelXmppVCardElementDelete},
    {"media state", ZelXmppMucMediaStateElementParseBuffer, ZelXmppMucMediaStateElementSerialize,
     ZelXmppMucMediaStateElementDelete},
};

// Aborting is what makes the fuzzer record the input as a crash; the row's name on stderr tells
// which parser was at work, as the input holds it only as a byte.
void Check_(bool condition, const Entry_& e, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "fuzz_schema_xmpp: %s: %s\n", e.name, what);
        abort();
    }
}

// Every value passed in came from a successful parse, so a writer that refuses it counts as a
// break, not as bad input.
std::string Write_(const Entry_& e, const ZelSharedPtr* value)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    Check_(e.write(value, 0, &out), e, "the writer failed");
    // The text is copied by its size, so a zero byte inside would not cut it short, and before the
    // destruct that ends the buffer.
    std::string text(ZelStringCStr(&out), out.size);
    ZelStringDestruct(&out);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The static runs the start once per process, at the first input; later inputs reuse its
    // result.
    static bool initialized = ZelXmlInitialize();
    if (!initialized)
        abort();
    // Without a first byte there is no selector to read, and size - 1 below would wrap around to a
    // huge length.
    if (size == 0)
        return 0;
    const Entry_& e = kEntries[data[0] % (sizeof kEntries / sizeof kEntries[0])];
    // The selector is not part of the document. A one-byte input hands the parser a length of 0.
    ZelSharedPtr* value = e.parse(data + 1, size - 1, ZelAllocatorGetDefault());
    // Most arbitrary bytes are expected to be refused, so this is a normal end.
    if (value == NULL)
        return 0;
    // The first text is not compared with the input, which may spell the same content differently,
    // for example in its whitespace or quotes. It is the reference for the second writing.
    std::string first = Write_(e, value);
    ZelSharedPtr* again = e.parse(first.data(), first.size(), ZelAllocatorGetDefault());
    Check_(again != NULL, e, "what was written does not parse");
    Check_(Write_(e, again) == first, e, "what was written does not write back the same");
    // The two values come from separate parses and each needs its own release; the process runs
    // many inputs, so a value kept here would add up.
    e.free(again);
    e.free(value);
    return 0;
}
