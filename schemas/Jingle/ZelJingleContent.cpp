/*
 * Builds a Jingle content in one call from its attributes, description and transport, leaving
 * nothing behind on failure.
 */
#include "schemas/Jingle/ZelSchemaJingle.h"

ZelSharedPtr* ZelJingleContentConstruct(ZelSharedPtr* content, const ZelSharedPtr* description,
                                        const ZelSharedPtr* transport, uint32_t creator, const char* name,
                                        ZelAllocator* allocator)
{
    if (ZelJingleContentConstruct(content, creator, name, allocator) == NULL)
        return NULL;
    if (ZelJingleContentSetDescription(content, description) == NULL ||
        ZelJingleContentSetTransport(content, transport) == NULL)
    {
        // The attributes are already constructed here, so content must be destructed before null
        // is returned.
        ZelSharedPtrDestruct(content);
        return NULL;
    }
    return content;
}
