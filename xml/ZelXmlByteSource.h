#ifndef XML_ZELXMLBYTESOURCE_H
#define XML_ZELXMLBYTESOURCE_H

#include "Zel/Os/ZelTypes.h"

/* Statuses of a byte source's next function. */
#define ZEL_XML_BYTE_SOURCE_BYTE 0  /* a byte was delivered */
#define ZEL_XML_BYTE_SOURCE_PAUSE 1 /* nothing now; Parse will be called again when more has arrived */
#define ZEL_XML_BYTE_SOURCE_END 2   /* end of input */

typedef struct ZelXmlByteSource ZelXmlByteSource;
typedef int (*ZelXmlByteSourceNextFunc)(ZelXmlByteSource* source, uint8_t* byte);

/* Where the tokenizer reads its document from, one byte per call of next. */
struct ZelXmlByteSource
{
    ZelXmlByteSourceNextFunc next;
    void* context;
};

ZelXmlByteSource* ZelXmlByteSourceConstruct(ZelXmlByteSource* source, ZelXmlByteSourceNextFunc next, void* context);

inline int ZelXmlByteSourceNext(ZelXmlByteSource* source, uint8_t* byte)
{
    return source->next(source, byte);
}

/* A byte source over caller memory. The tokenizer recognises it and reads its bytes in bulk, with
   the same results as byte by byte. When the bytes run out it reports the end of input, or a pause
   when it was built for a stream that delivers its input in pieces. */
typedef struct ZelXmlMemorySource
{
    ZelXmlByteSource source; /* first: &memory->source is what Parse takes */
    const uint8_t* data;
    size_t length;
    size_t position;
    ZelBool pauseAtEnd;
} ZelXmlMemorySource;

ZelXmlMemorySource* ZelXmlMemorySourceConstruct(ZelXmlMemorySource* memory, const void* data, size_t length,
                                                ZelBool pauseAtEnd);
/* Hands the source a new piece; the position starts again at its first byte. */
void ZelXmlMemorySourceSetData(ZelXmlMemorySource* memory, const void* data, size_t length);
int ZelXmlMemorySourceNext(ZelXmlByteSource* source, uint8_t* byte);

#endif
