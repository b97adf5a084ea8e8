#ifndef XML_TESTS_ZELXMLRECORDER_H
#define XML_TESTS_ZELXMLRECORDER_H

#include "xml/ZelXmlParser.h"

#include <string>
#include <vector>

/* Records a tokenizer's events as short texts: "<a" start, "@x=1" attribute, ">a" end of start tag,
   "/a" end element, "#text" character data. */
struct ZelXmlRecorder
{
    std::vector<std::string> events;
    int failAt = -1; /* the handler call with this index returns false */
    int calls = 0;
    bool positions = false; /* each event ends with " line:column" as its handler saw it */

    static ZelXmlRecorder* Of(ZelXmlParser* p) { return static_cast<ZelXmlRecorder*>(p->userContext); }
    static bool Add(ZelXmlParser* p, std::string e)
    {
        ZelXmlRecorder* self = Of(p);
        if (self->positions)
            e += " " + std::to_string(p->line) + ":" + std::to_string(p->column);
        self->events.push_back(std::move(e));
        return self->calls++ != self->failAt;
    }
    static std::string S(const ZelString* s) { return std::string(ZelStringCStr(s), ZelStringLength(s)); }
    static ZelBool Start(ZelXmlParser* p, const ZelString* n) { return Add(p, "<" + S(n)); }
    static ZelBool EndOfStart(ZelXmlParser* p, const ZelString* n) { return Add(p, ">" + S(n)); }
    static ZelBool End(ZelXmlParser* p, const ZelString* n) { return Add(p, "/" + S(n)); }
    static ZelBool Attr(ZelXmlParser* p, const ZelString* n, const ZelString* v)
    {
        return Add(p, "@" + S(n) + "=" + S(v));
    }
    static ZelBool Text(ZelXmlParser* p, const ZelString* t) { return Add(p, "#" + S(t)); }

    void Install(ZelXmlParser* p)
    {
        p->userContext = this;
        ZelXmlParserSetStartElementHandler(p, Start);
        ZelXmlParserSetEndOfStartElementHandler(p, EndOfStart);
        ZelXmlParserSetEndElementHandler(p, End);
        ZelXmlParserSetAttributeHandler(p, Attr);
        ZelXmlParserSetCharacterDataHandler(p, Text);
    }
};

/* A source that hands out its bytes one call at a time and so never takes the bulk path. */
struct ZelXmlByteByByteSource
{
    ZelXmlByteSource source;
    std::string data;
    size_t position = 0;
    bool pauseAtEnd = false;

    explicit ZelXmlByteByByteSource(std::string d, bool pause = false) : data(std::move(d)), pauseAtEnd(pause)
    {
        ZelXmlByteSourceConstruct(&source, Next, this);
    }
    static int Next(ZelXmlByteSource* s, uint8_t* byte)
    {
        ZelXmlByteByByteSource* self = static_cast<ZelXmlByteByByteSource*>(s->context);
        if (self->position >= self->data.size())
            return self->pauseAtEnd ? ZEL_XML_BYTE_SOURCE_PAUSE : ZEL_XML_BYTE_SOURCE_END;
        *byte = (uint8_t)self->data[self->position++];
        return ZEL_XML_BYTE_SOURCE_BYTE;
    }
};

#endif
