#ifndef XML_ZELXMLPARSER_H
#define XML_ZELXMLPARSER_H

#include "Zel/Os/ZelString.h"
#include "xml/ZelXmlByteSource.h"

#include <stdint.h>
#include <string.h>

/* Copies n bytes. Names and values are mostly short: up to 16 bytes move in two overlapping words
   or three single bytes, without a call; the tokenizer and the binding parser copy every name and
   value through it. */
static inline void ZelXmlCopyBytes(char* to, const void* source, uint32_t n)
{
    const char* from = static_cast<const char*>(source);
    if (n >= 8 && n <= 16)
    {
        uint64_t head, tail;
        memcpy(&head, from, 8);
        memcpy(&tail, from + n - 8, 8);
        memcpy(to, &head, 8);
        memcpy(to + n - 8, &tail, 8);
    }
    else if (n >= 4 && n < 8)
    {
        uint32_t head, tail;
        memcpy(&head, from, 4);
        memcpy(&tail, from + n - 4, 4);
        memcpy(to, &head, 4);
        memcpy(to + n - 4, &tail, 4);
    }
    else if (n > 0 && n < 4)
    {
        /* First, middle and last byte cover 1, 2 and 3 alike. */
        const char first = from[0], middle = from[n / 2], last = from[n - 1];
        to[0] = first;
        to[n / 2] = middle;
        to[n - 1] = last;
    }
    else
        memcpy(to, from, n);
}

/* Whether n bytes are equal; names are mostly short, so up to 16 compare in two words at each end
   (overlapping below twice a word) without a call. */
static inline bool ZelXmlSameBytes(const char* a, const char* b, uint32_t n)
{
    if (n >= 8 && n <= 16)
    {
        uint64_t a0, a1, b0, b1;
        memcpy(&a0, a, 8), memcpy(&a1, a + n - 8, 8), memcpy(&b0, b, 8), memcpy(&b1, b + n - 8, 8);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    if (n >= 4 && n < 8)
    {
        uint32_t a0, a1, b0, b1;
        memcpy(&a0, a, 4), memcpy(&a1, a + n - 4, 4), memcpy(&b0, b, 4), memcpy(&b1, b + n - 4, 4);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    if (n < 4)
        return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
    return memcmp(a, b, n) == 0;
}

/* Buffer bounds. Every buffer that a document can grow has one, so a hostile peer cannot make a
   connection's tokenizer hold more than a few kilobytes. */
#define ZEL_XML_TAB_WIDTH_DEFAULT 4
#define ZEL_XML_NAME_MAX 64            /* element and attribute names; longer ones are cut */
#define ZEL_XML_REFERENCE_NAME_MAX 32  /* enough for any entity name or code point, decimal or hex */
#define ZEL_XML_TEXT_MAX 1024          /* character data is handed on in pieces of at most this */
#define ZEL_XML_ATTRIBUTE_VALUE_MAX 2048
#define ZEL_XML_COMMENT_MAX 2048
#define ZEL_XML_PROCESSING_INSTRUCTION_MAX 2048
#define ZEL_XML_DEPTH_MAX 128          /* open elements; deeper nesting is refused, not grown */
/* Attributes of one start tag. The tokenizer keeps none, but its handlers collect them per element:
   a peer's start tag with endless attributes would grow that element's holder without bound. No
   vocabulary comes near this. */
#define ZEL_XML_ATTRIBUTE_COUNT_MAX 256

/* State after an error or the end of input; the next Parse starts a new document. */
#define ZEL_XML_STATE_DONE 255

typedef struct ZelXmlParser ZelXmlParser;

/* Where the UTF-8 of a string stands: the continuation bytes still owed (255 once a byte broke it,
   which fails the string when it is handed on), the range of the next one and the bytes seen of
   the sequence. */
typedef struct ZelXmlUtf8State
{
    uint8_t need, low, high, have;
} ZelXmlUtf8State;

/* Handlers get the tokenizer first (its userContext leads to their owner); false fails the parse. */
typedef ZelBool (*ZelXmlStartElementHandler)(ZelXmlParser* parser, const ZelString* name);
typedef ZelBool (*ZelXmlEndOfStartElementHandler)(ZelXmlParser* parser, const ZelString* name);
typedef ZelBool (*ZelXmlEndElementHandler)(ZelXmlParser* parser, const ZelString* name);
typedef ZelBool (*ZelXmlAttributeHandler)(ZelXmlParser* parser, const ZelString* name, const ZelString* value);
typedef ZelBool (*ZelXmlCharacterDataHandler)(ZelXmlParser* parser, const ZelString* text);

/* The streaming tokenizer. It keeps no tree: it checks nesting, resolves references and reports
   tags, attributes and text to its handlers. Used by one thread at a time. */
struct ZelXmlParser
{
    uint32_t tabWidth;
    uint32_t line;   /* from 1; a handler sees the position one column past the byte being handled */
    uint32_t column; /* from 1 */
    uint8_t state;   /* 0 to 28 while parsing, ZEL_XML_STATE_DONE after an error or the end */
    ZelString error; /* "XML: " and the message of the last failure; survives resets */
    ZelString referenceName;
    ZelString name;
    ZelString text;
    ZelString attributeValue;
    ZelString comment;
    ZelString processingInstruction;
    /* Names of the open elements, innermost last. Slots keep their storage after a pop, so the
       steady state allocates nothing. */
    ZelString* openElements;
    uint32_t openCount;
    uint32_t openCapacity;
    uint8_t quote;
    void* userContext;
    ZelXmlStartElementHandler startElementHandler;
    ZelXmlEndOfStartElementHandler endOfStartElementHandler;
    ZelXmlEndElementHandler endElementHandler;
    ZelXmlAttributeHandler attributeHandler;
    ZelXmlCharacterDataHandler characterDataHandler;
    ZelAllocator* allocator;
    uint32_t attributeCount; /* attributes of the start tag being read */
    /* Set by an owner whose character data handler would do nothing with empty text (and succeed):
       empty text is then not handed on. Off after construction; a reset keeps it. */
    uint8_t skipEmptyText;
    /* How far the UTF-8 of the text and of the attribute value is checked, as their bytes are
       stored; a sequence that a full piece of text cut goes on in the next. */
    ZelXmlUtf8State textUtf8;
    ZelXmlUtf8State valueUtf8;
};

ZelXmlParser* ZelXmlParserConstruct(ZelXmlParser* parser, uint32_t tabWidth, void* userContext,
                                    ZelAllocator* allocator);
void ZelXmlParserDestruct(ZelXmlParser* parser);

/* Each returns the handler installed before; NULL handlers count as success. */
ZelXmlStartElementHandler ZelXmlParserSetStartElementHandler(ZelXmlParser* parser, ZelXmlStartElementHandler handler);
ZelXmlEndOfStartElementHandler ZelXmlParserSetEndOfStartElementHandler(ZelXmlParser* parser,
                                                                       ZelXmlEndOfStartElementHandler handler);
ZelXmlEndElementHandler ZelXmlParserSetEndElementHandler(ZelXmlParser* parser, ZelXmlEndElementHandler handler);
ZelXmlAttributeHandler ZelXmlParserSetAttributeHandler(ZelXmlParser* parser, ZelXmlAttributeHandler handler);
ZelXmlCharacterDataHandler ZelXmlParserSetCharacterDataHandler(ZelXmlParser* parser,
                                                               ZelXmlCharacterDataHandler handler);

/* Reads the source until it pauses (true, everything kept for the next call), ends (true unless
   elements are still open) or a step fails (false, see ZelXmlParserGetError). */
ZelBool ZelXmlParserParse(ZelXmlParser* parser, ZelXmlByteSource* source);
/* Back to the start of a document; the error text is kept. */
void ZelXmlParserReset(ZelXmlParser* parser);
const ZelString* ZelXmlParserGetError(const ZelXmlParser* parser);

/* Module start: registers the "ZelXmlParser" log category. */
ZelBool ZelXmlParserInitialize(void);
void ZelXmlParserUninitialize(void);

#endif
