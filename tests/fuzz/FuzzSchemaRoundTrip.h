#ifndef TESTS_FUZZ_FUZZSCHEMAROUNDTRIP_H
#define TESTS_FUZZ_FUZZSCHEMAROUNDTRIP_H

/* The round trip that the fuzz targets of generated bindings share: a document that parses is
   written, with long names and with short ones; what was written parses and writes back to the
   same bytes. A break aborts with the program's and the document's names. */

#include "xml/ZelXmlModule.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

struct FuzzSchemaEntry
{
    const char* name;
    ZelSharedPtr* (*parse)(const void* data, size_t length, uint32_t options, ZelAllocator* allocator);
    ZelBool (*write)(const ZelSharedPtr* value, uint32_t options, ZelString* output);
    void (*free)(ZelSharedPtr* value);
};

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

#endif
