#include "schemas/XmppVCard/ZelSchemaXmppVCard.h"

/* The card file is read as a document whose only root is vCard; the caller's flags let sequences
   match in any order, as the stream parser does. */
ZelSharedPtr* ZelXmppVCardParse(const ZelString* text, uint32_t flags, ZelAllocator* allocator)
{
    if (text == NULL || allocator == NULL)
        return NULL;
    return ZelXmppVCardElementParseCStr(ZelStringCStr(text), flags, allocator);
}
