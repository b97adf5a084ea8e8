#ifndef ZEL_OS_ZELCSTRBUILDER_H
#define ZEL_OS_ZELCSTRBUILDER_H

#include "Zel/Os/ZelTypes.h"

/* Appends formatted pieces to a fixed buffer and counts what the whole text needs: the text is
   complete and terminated while length < size. */
typedef struct ZelCStrBuilder
{
    char* buffer; /* may be NULL when size is 0 */
    uint32_t size;
    uint32_t length;
} ZelCStrBuilder;

/* Returns the length this piece needs, whether or not it fitted. */
int ZelCStrBuilderPrintf(ZelCStrBuilder* builder, const char* format, ...) __attribute__((format(printf, 2, 3)));

#endif
