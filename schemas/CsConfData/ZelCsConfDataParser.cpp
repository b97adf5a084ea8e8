/*
 * Turns a ConfDataMessage document into a parsed root, demanding required members and
 * namespace-qualified elements; null text returns NULL before any parsing.
 */
#include "schemas/CsConfData/ZelSchemaCsConfData.h"

#include "xml/ZelXsdParser.h"

ZelSharedPtr* ZelCsConfDataParserMessageCreateFromXml(const char* text, size_t length,
                                                      ZelAllocator* allocator)
{
    if (text == NULL)
        return NULL;
    return ZelCsConfDataParserConfDataMessageParse(
        text, length, ZEL_XSD_OPTION_REQUIRED | ZEL_XSD_OPTION_QUALIFIED, allocator);
}
