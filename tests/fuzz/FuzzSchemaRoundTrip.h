#ifndef TESTS_FUZZ_FUZZSCHEMAROUNDTRIP_H
#define TESTS_FUZZ_FUZZSCHEMAROUNDTRIP_H

/* The round trip that the fuzz targets of generated bindings share: a document that parses is
   written, with long names and with short ones; what was written parses and writes back to the
   same bytes. A break aborts with the program's and the document's names. */

#include "Zel/Os/tests/ZelLogCapture.h"
#include "xml/ZelXmlModule.h"
#include "xml/ZelXsdParser.h"

#include <stdio.h>
#include <stdlib.h>

#include <initializer_list>
#include <string>

struct FuzzSchemaEntry
{
    const char* name;
    ZelSharedPtr* (*parse)(const void* data, size_t length, uint32_t options, ZelAllocator* allocator);
    ZelBool (*write)(const ZelSharedPtr* value, uint32_t options, ZelString* output);
    void (*free)(ZelSharedPtr* value);
};

/* The document with the text after every start tag of tags replaced by marker. */
inline std::string FuzzSchemaMarkTexts(const std::string& source, std::initializer_list<const char*> tags,
                                       const char* marker)
{
    std::string doc = source;
    for (const char* tag : tags)
    {
        const size_t length = std::char_traits<char>::length(tag);
        for (size_t at = doc.find(tag); at != std::string::npos; at = doc.find(tag, at + length))
        {
            const size_t text = at + length;
            const size_t next = doc.find('<', text);
            doc.replace(text, (next == std::string::npos ? doc.size() : next) - text, marker);
        }
    }
    return doc;
}

inline void FuzzSchemaCheck(bool condition, const char* program, const char* entry, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "%s: %s: %s\n", program, entry, what);
        abort();
    }
}

inline std::string FuzzSchemaWrite(const char* program, const FuzzSchemaEntry& e, const ZelSharedPtr* value,
                                   uint32_t options)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    FuzzSchemaCheck(e.write(value, options, &out), program, e.name, "the writer failed");
    std::string text(ZelStringCStr(&out), out.size);
    ZelStringDestruct(&out);
    return text;
}

inline void FuzzSchemaRoundTrip(const char* program, const FuzzSchemaEntry& e, const void* data, size_t size)
{
    static bool initialized = ZelXmlInitialize();
    FuzzSchemaCheck(initialized, program, e.name, "the XML module did not start");
    ZelSharedPtr* value = e.parse(data, size, 0, ZelAllocatorGetDefault());
    if (value == NULL)
        return;
    for (uint32_t options = 0; options < 2; ++options)
    {
        std::string first = FuzzSchemaWrite(program, e, value, options);
        ZelSharedPtr* again = e.parse(first.data(), first.size(), 0, ZelAllocatorGetDefault());
        FuzzSchemaCheck(again != NULL, program, e.name, "what was written does not parse");
        std::string second = FuzzSchemaWrite(program, e, again, options);
        if (second != first)
            fprintf(stderr, "written:\n%s\nwritten back:\n%s\n", first.c_str(), second.c_str());
        FuzzSchemaCheck(second == first, program, e.name, "what was written does not write back the same");
        e.free(again);
    }
    e.free(value);
}

/* Reads the marked document with validation on while every level of the parser's log is captured:
   no line may carry the marker that stands in the document where its secrets were. */
inline void FuzzSchemaExpectMarkerNotLogged(const char* program, const FuzzSchemaEntry& e,
                                            const std::string& marked, const char* marker)
{
    ZelLogCapture log(ZelXsdParserGetLogCategory(),
                      {ZEL_LOGLEVEL_FATAL, ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_INFO,
                       ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_SENT, ZEL_LOGLEVEL_RECEIVED, ZEL_LOGLEVEL_ENTER,
                       ZEL_LOGLEVEL_LEAVE});
    for (uint32_t options : {ZEL_XSD_OPTION_VALIDATE, ZEL_XSD_OPTION_VALIDATE | ZEL_XSD_OPTION_STRICT})
    {
        ZelSharedPtr* value = e.parse(marked.data(), marked.size(), options, ZelAllocatorGetDefault());
        if (value != NULL)
            e.free(value);
    }
    for (const std::string& line : log.Messages())
        FuzzSchemaCheck(line.find(marker) == std::string::npos, program, e.name,
                        "a log line carries a secret's text");
}

/* One input over a vocabulary's entries (element, parse, serialize, free), the first byte picking
   the element: the round trip; then, where mark changes the document, the marked one read with
   the marker unlogged. */
template <typename Entry, size_t N>
int FuzzSchemaEntries(const char* program, const Entry (&entries)[N], const uint8_t* data, size_t size,
                      std::string (*mark)(const std::string&), const char* marker)
{
    if (size == 0)
        return 0;
    const Entry& e = entries[data[0] % N];
    const FuzzSchemaEntry entry = {e.element, e.parse, e.serialize, e.free};
    FuzzSchemaRoundTrip(program, entry, data + 1, size - 1);
    const std::string doc(reinterpret_cast<const char*>(data + 1), size - 1);
    if (doc.find(marker) != std::string::npos)
        return 0;
    const std::string marked = mark(doc);
    if (marked != doc)
        FuzzSchemaExpectMarkerNotLogged(program, entry, marked, marker);
    return 0;
}

#endif
