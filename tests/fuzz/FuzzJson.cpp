/* The JSON parser over arbitrary bytes: whatever it accepts must be written as a text that parses
   again into an equal value (members may come in another order: it follows the insertions), and the
   terminated-text entry must agree with the counted one. */
#include "web/ZelJson.h"

#include "Zel/Os/ZelLog.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

// Parses the input by its length and, when it holds no NUL byte, a second time as terminated text,
// and compares the two verdicts. An accepted value is then written by Write_, parsed again and
// compared with the first by Equal_, and finally copied and written once more. A broken
// expectation ends in Check_, whose abort the fuzzer records as a crash.
static void Check_(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "fuzz_json: %s\n", what);
        abort();
    }
}

static std::string Write_(const ZelJson* value)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    Check_(ZelJsonSerialize(value, &out), "writing failed");
    std::string text(ZelStringCStr(&out), ZelStringLength(&out));
    ZelStringDestruct(&out);
    return text;
}

static bool Equal_(ZelJson* a, ZelJson* b)
{
    if (a->type != b->type)
        return false;
    switch (a->type)
    {
    // Numbers compare by their stored text, not by numeric value, so a number has to come back
    // from the round trip in the same spelling.
    case ZEL_JSON_TYPE_STRING:
    case ZEL_JSON_TYPE_NUMBER:
        return ZelStringEqual(a->text, b->text);
    case ZEL_JSON_TYPE_ARRAY:
        if (ZelJsonArrayGetSize(a) != ZelJsonArrayGetSize(b))
            return false;
        for (uint32_t i = 0; i < ZelJsonArrayGetSize(a); ++i)
            if (!Equal_(ZelJsonArrayGetAt(a, i), ZelJsonArrayGetAt(b, i)))
                return false;
        return true;
    case ZEL_JSON_TYPE_OBJECT:
    {
        // Equal sizes checked first make the one-way lookup below sufficient: keys are unique in a
        // map, so if every member of a is found in b, b has no extra ones.
        if (ZelHashMapSize(a->members) != ZelHashMapSize(b->members))
            return false;
        for (auto* n = ZelHashMapBegin(a->members); n != ZelHashMapEnd(a->members); n = n->next)
        {
            ZelJson* other = ZelJsonObjectGetByString_(b, &n->element.key);
            if (other == NULL || !Equal_(&n->element.value, other))
                return false;
        }
        return true;
    }
    // For the remaining types, the type comparison at the top is the whole test.
    default:
        return true;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    const char* text = reinterpret_cast<const char*>(data);
    ZelJson value;
    bool accepted = ZelJsonConstructCStrLen(&value, text, size, allocator) != NULL;
    // A terminated text ends at its first NUL: of the bytes '1', 0, '2' one entry would see one
    // character and the other three, so such inputs are not compared.
    if (memchr(data, 0, size) == NULL)
    {
        std::string terminated(text, size);
        ZelJson again;
        bool also = ZelJsonConstruct(&again, terminated.c_str(), allocator) != NULL;
        Check_(also == accepted, "the terminated text parsed differently");
        if (also)
            ZelJsonDestruct(&again);
    }
    if (!accepted)
        return 0;
    std::string written = Write_(&value);
    ZelJson reparsed;
    Check_(ZelJsonConstructCStrLen(&reparsed, written.data(), written.size(), allocator) != NULL,
           "a written text does not parse");
    Check_(Equal_(&reparsed, &value), "a written text parses into another value");
    ZelJson copy;
    Check_(ZelJsonConstructCopy(&copy, &value) != NULL, "copy failed");
    // Comparing the texts is stricter than Equal_: the copy must also keep the order of the
    // members.
    Check_(Write_(&copy) == written, "a copy is written differently");
    ZelJsonDestruct(&copy);
    ZelJsonDestruct(&reparsed);
    ZelJsonDestruct(&value);
    return 0;
}
