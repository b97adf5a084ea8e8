#ifndef ZEL_OS_ZELHTTPLINE_H
#define ZEL_OS_ZELHTTPLINE_H

#include "Zel/Os/ZelStringPair.h"

/* Reason phrases and the readers of one received HTTP status or header line. The readers fill the
   fields of the web layer's response record that they are given, so that this layer needs none of it. */

/* The phrase of the code, else the word of its hundreds class (1 to 5), else NULL. Static text. */
const char* ZelHttpGetReasonPhrase(uint16_t code);

/* The fields of a response that the line readers fill. */
typedef struct ZelHttpResponseLineFields
{
    ZelAllocator* allocator; /* for the header strings */
    uint32_t* statusCode;
    ZelString* contentType;
    uint32_t* contentLength;
    ZelVector<ZelStringPair>* headers;
} ZelHttpResponseLineFields;

/* "version code phrase": true and the code stored when all three are there. The line is cut in place. */
ZelBool ZelHttpResponseParseStatusLine(const ZelHttpResponseLineFields* fields, char* line);
/* "name: value": Content-Type and Content-Length also land in their fields; every header is appended.
   False only when the strings cannot be allocated, or for a line without a name or a value. */
ZelBool ZelHttpResponseParseHeaderLine(const ZelHttpResponseLineFields* fields, char* line);

/* Cuts text at the first occurrence of separator: the position after it, or NULL (text unchanged). */
char* ZelHttpSplitAt(char* text, const char* separator);

/* Leading blanks, a sign ('-' negates modulo 2^32), digits up to the first non-digit; saturates at
   4294967295; 0 without digits. */
uint32_t ZelHttpReadUnsigned(const char* text);
/* The same over the first length bytes of text, which need no NUL. */
uint32_t ZelHttpReadUnsignedLen(const char* text, size_t length);

#endif
