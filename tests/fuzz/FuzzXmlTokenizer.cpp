/* The tokenizer over arbitrary bytes: the bulk path over one memory block must give the same events,
   result, error and position as the byte-at-a-time path fed in two pieces, and every delivered token
   must respect its bound. */
#include "xml/ZelXmlParser.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace
{

// Each run appends its events to one string, reached through the parser's userContext, so one
// comparison covers their kind, order and content.
struct Trace
{
    std::string events;
};

void Check_(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "fuzz_xml_tokenizer: %s\n", what);
        abort();
    }
}

// Appends one record: the kind character, the first string, then '=' and the second if there is
// one. An attribute a with value 1 becomes "@a=1" plus the separator. The bound applies to the
// first string; the second has the attribute value limit.
void Add_(ZelXmlParser* p, char kind, const ZelString* a, const ZelString* b, uint32_t bound)
{
    Check_(ZelStringLength(a) <= bound, "a token is longer than its bound");
    // Uses <= because a token holding a zero byte has a shorter strlen, while a missing terminator
    // could let strlen run past the stated length.
    Check_(strlen(ZelStringCStr(a)) <= ZelStringLength(a), "a token is not terminated");
    std::string& e = static_cast<Trace*>(p->userContext)->events;
    e += kind;
    e.append(ZelStringCStr(a), ZelStringLength(a));
    if (b)
    {
        Check_(ZelStringLength(b) <= ZEL_XML_ATTRIBUTE_VALUE_MAX, "a value is longer than its bound");
        e += '=';
        e.append(ZelStringCStr(b), ZelStringLength(b));
    }
    // Without a separator, texts "a" and "b" would give "#a#b", the same as one text "a#b".
    e += '\x1F';
}

ZelBool Start_(ZelXmlParser* p, const ZelString* n)
{
    Add_(p, '<', n, NULL, ZEL_XML_NAME_MAX);
    return ZEL_TRUE;
}
ZelBool EndOfStart_(ZelXmlParser* p, const ZelString* n)
{
    Add_(p, '>', n, NULL, ZEL_XML_NAME_MAX);
    return ZEL_TRUE;
}
ZelBool End_(ZelXmlParser* p, const ZelString* n)
{
    Add_(p, '/', n, NULL, ZEL_XML_NAME_MAX);
    return ZEL_TRUE;
}
ZelBool Attribute_(ZelXmlParser* p, const ZelString* n, const ZelString* v)
{
    Add_(p, '@', n, v, ZEL_XML_NAME_MAX);
    return ZEL_TRUE;
}
ZelBool Text_(ZelXmlParser* p, const ZelString* t)
{
    Add_(p, '#', t, NULL, ZEL_XML_TEXT_MAX);
    return ZEL_TRUE;
}

struct OneByte
{
    ZelXmlByteSource source;
    const uint8_t* data;
    size_t size, position;
    bool pauseAtEnd;
};

// At the end of its piece this leaves the output byte alone and reports a pause or the end, as
// pauseAtEnd says; an empty piece does so on the first call.
int OneByteNext_(ZelXmlByteSource* source, uint8_t* byte)
{
    OneByte* s = static_cast<OneByte*>(source->context);
    if (s->position >= s->size)
        return s->pauseAtEnd ? ZEL_XML_BYTE_SOURCE_PAUSE : ZEL_XML_BYTE_SOURCE_END;
    *byte = s->data[s->position++];
    return ZEL_XML_BYTE_SOURCE_BYTE;
}

struct Outcome
{
    bool ok;
    std::string events, error;
    uint32_t line, column, open;
};

Outcome Run_(const uint8_t* data, size_t size, size_t split, bool bulk)
{
    ZelXmlParser parser;
    Trace trace;
    Check_(ZelXmlParserConstruct(&parser, 4, &trace, ZelAllocatorGetDefault()) != NULL, "construct");
    ZelXmlParserSetStartElementHandler(&parser, Start_);
    ZelXmlParserSetEndOfStartElementHandler(&parser, EndOfStart_);
    ZelXmlParserSetEndElementHandler(&parser, End_);
    ZelXmlParserSetAttributeHandler(&parser, Attribute_);
    ZelXmlParserSetCharacterDataHandler(&parser, Text_);
    Outcome o;
    if (bulk)
    {
        ZelXmlMemorySource memory;
        ZelXmlMemorySourceConstruct(&memory, data, size, ZEL_FALSE);
        o.ok = ZelXmlParserParse(&parser, &memory.source);
    }
    else
    {
        // The context points back at the struct itself, so the struct must stay in place until the
        // parse returns.
        OneByte first = {{OneByteNext_, NULL}, data, split, 0, true};
        first.source.context = &first;
        o.ok = ZelXmlParserParse(&parser, &first.source);
        if (o.ok)
        {
            // Runs even when no bytes are left, because only this piece reports the real end of
            // input. A failure in the first piece skips it and stands as the result.
            OneByte rest = {{OneByteNext_, NULL}, data + split, size - split, 0, false};
            rest.source.context = &rest;
            o.ok = ZelXmlParserParse(&parser, &rest.source);
        }
    }
    o.events = trace.events;
    o.error = ZelStringCStr(ZelXmlParserGetError(&parser));
    o.line = parser.line;
    o.column = parser.column;
    o.open = parser.openCount;
    Check_(parser.openCount <= ZEL_XML_DEPTH_MAX, "too many open elements");
    ZelXmlParserDestruct(&parser);
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Ranges from 0 to size inclusive and depends on the input alone, so a failure repeats. With a
    // first byte of 60 and 10 bytes, 7860 % 11 gives 6: six bytes, then four.
    size_t split = size ? (data[0] * 131u) % (size + 1) : 0;
    Outcome fast = Run_(data, size, 0, true);
    Outcome slow = Run_(data, size, split, false);
    Check_(fast.ok == slow.ok, "the two paths disagree on the result");
    Check_(fast.events == slow.events, "the two paths disagree on the events");
    Check_(fast.error == slow.error, "the two paths disagree on the error");
    Check_(fast.line == slow.line && fast.column == slow.column, "the two paths disagree on the position");
    // Checking the fast run is enough, since both results and errors have just been found equal.
    Check_(fast.ok || fast.error.compare(0, 5, "XML: ") == 0, "a failure without its message");
    return 0;
}
