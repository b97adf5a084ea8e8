/*
 * Appends formatted pieces at the current length and goes on counting once the buffer is full.
 */
#include "Zel/Os/ZelCStrBuilder.h"

#include "Zel/Os/ZelCStr.h"

int ZelCStrBuilderPrintf(ZelCStrBuilder* builder, const char* format, ...)
{
    uint32_t room = builder->length < builder->size ? builder->size - builder->length : 0;
    va_list args;
    va_start(args, format);
    int length = ZelCStrVPrintf(room ? builder->buffer + builder->length : NULL, room, format, args);
    va_end(args);
    // A negative result is a formatting error and must not shorten the count.
    if (length > 0)
        builder->length += (uint32_t)length;
    return length;
}
