/*
 * Parses an EmcpMessage document, with required members and qualified names enforced; null text
 * returns NULL without parsing.
 */
#include "schemas/CsEmcp/ZelSchemaCsEmcp.h"

#include "xml/ZelXsdParser.h"

ZelSharedPtr* ZelCsEmcpParserMessageCreateFromXml(const char* text, size_t length, ZelAllocator* allocator)
{
    if (text == NULL)
        return NULL;
    return ZelCsEmcpParserEmcpMessageParse(text, length, ZEL_XSD_OPTION_REQUIRED | ZEL_XSD_OPTION_QUALIFIED,
                                           allocator);
}
