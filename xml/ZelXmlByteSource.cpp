/*
 * Supplies the tokenizer with bytes one at a time through a function pointer and its context, with
 * a ready-made source over caller memory that is borrowed, not copied, and so must stay valid
 * while it is read.
 */
#include "xml/ZelXmlByteSource.h"

ZelXmlByteSource* ZelXmlByteSourceConstruct(ZelXmlByteSource* source, ZelXmlByteSourceNextFunc next, void* context)
{
    source->next = next;
    source->context = context;
    return source;
}

ZelXmlMemorySource* ZelXmlMemorySourceConstruct(ZelXmlMemorySource* memory, const void* data, size_t length,
                                                ZelBool pauseAtEnd)
{
    ZelXmlByteSourceConstruct(&memory->source, ZelXmlMemorySourceNext, memory);
    memory->pauseAtEnd = pauseAtEnd;
    ZelXmlMemorySourceSetData(memory, data, length);
    return memory;
}

void ZelXmlMemorySourceSetData(ZelXmlMemorySource* memory, const void* data, size_t length)
{
    memory->data = static_cast<const uint8_t*>(data);
    // Null data counts as empty whatever length was passed, so it is never dereferenced.
    memory->length = data ? length : 0;
    memory->position = 0;
}

int ZelXmlMemorySourceNext(ZelXmlByteSource* source, uint8_t* byte)
{
    ZelXmlMemorySource* memory = static_cast<ZelXmlMemorySource*>(source->context);
    // Repeated calls at the end give the same status until SetData supplies a new piece.
    if (memory->position >= memory->length)
        return memory->pauseAtEnd ? ZEL_XML_BYTE_SOURCE_PAUSE : ZEL_XML_BYTE_SOURCE_END;
    *byte = memory->data[memory->position++];
    return ZEL_XML_BYTE_SOURCE_BYTE;
}
