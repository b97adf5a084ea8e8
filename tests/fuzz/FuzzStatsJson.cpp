/* The statistics readers over whatever JSON the bytes parse into: the first byte picks the record,
   the rest is the JSON text. A record read, written and read again must equal the first reading in
   every field, and nothing may leak or stay uninitialised. */
#include "api/script/QuiloStatsJson.h"
#include "api/statistics/QuiloStatsTypes.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

// Compares two readings of one statistics record, with the text written from the first as the
// source of the second. The first input byte selects a type descriptor, and that descriptor drives
// construction, reading, writing, comparison and destruction alike. Equal_ walks the descriptor's
// fields by offset and kind, and Check_ ends the process on a difference.
static void Check_(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "fuzz_stats_json: %s\n", what);
        abort();
    }
}

// Both pointers must address constructed records of the given type. Nested records and vector
// elements are compared by recursion with their own descriptor.
static bool Equal_(const QuiloStatsType* type, const void* a, const void* b)
{
    for (size_t i = 0; i < type->count; ++i)
    {
        const QuiloStatsField* f = &type->fields[i];
        const char* x = static_cast<const char*>(a) + f->offset;
        const char* y = static_cast<const char*>(b) + f->offset;
        switch (f->kind)
        {
        case QUILO_STATS_FIELD_STRING: {
            const ZelString* s = reinterpret_cast<const ZelString*>(x);
            const ZelString* t = reinterpret_cast<const ZelString*>(y);
            // Sizes are compared first, so memcmp never runs past the shorter string, and a NUL
            // inside the text does not end the comparison.
            if (s->size != t->size || memcmp(ZelStringCStr(s), ZelStringCStr(t), s->size) != 0)
                return false;
            break;
        }
        case QUILO_STATS_FIELD_UINT64:
            if (memcmp(x, y, 8) != 0)
                return false;
            break;
        case QUILO_STATS_FIELD_BOOL:
            if (*x != *y)
                return false;
            break;
        case QUILO_STATS_FIELD_RECORD:
            // A nested record lies inside its parent, so the field's address is already the
            // record's address.
            if (!Equal_(f->type, x, y))
                return false;
            break;
        case QUILO_STATS_FIELD_VECTOR: {
            const QuiloStatsVectorView* v = reinterpret_cast<const QuiloStatsVectorView*>(x);
            const QuiloStatsVectorView* w = reinterpret_cast<const QuiloStatsVectorView*>(y);
            // These are byte distances, since the view holds char pointers. Equal lengths let the
            // loop below test only the first vector's end.
            if (v->end - v->begin != w->end - w->begin)
                return false;
            for (const char *p = v->begin, *q = w->begin; p != v->end; p += f->type->size, q += f->type->size)
                if (!Equal_(f->type, p, q))
                    return false;
            break;
        }
        // The remaining kinds are compared as four raw bytes, so a floating-point value would have
        // to match bit for bit.
        default:
            if (memcmp(x, y, 4) != 0)
                return false;
            break;
        }
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QuiloStatsType* const kTypes[] = {
#define FUZZ_STATS_TYPE_(R) &kQuiloStatsType_##R,
        QUILO_STATS_RECORD_LIST_(FUZZ_STATS_TYPE_)
#undef FUZZ_STATS_TYPE_
    };
    if (size < 1)
        return 0;
    // The modulo makes every first byte valid: with 10 types, byte 23 would pick index 3.
    const QuiloStatsType* type = kTypes[data[0] % (sizeof(kTypes) / sizeof(kTypes[0]))];
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelJson json;
    if (ZelJsonConstructCStrLen(&json, reinterpret_cast<const char*>(data + 1), size - 1, allocator) == NULL)
        return 0;
    // Words of uint64_t give the records 8-byte alignment, and the extra word covers a size that
    // is not a multiple of 8: 20 bytes need 20 / 8 + 1 = 3 words, which is 24 bytes.
    std::vector<uint64_t> firstStorage(type->size / 8 + 1), secondStorage(type->size / 8 + 1);
    void* first = firstStorage.data();
    void* second = secondStorage.data();
    /* Storage is default-constructed first, as the request handlers do. */
    QuiloStatsRecordConstruct(type, first, allocator);
    QuiloStatsReadJson(type, first, &json, allocator);
    ZelJson written;
    Check_(ZelJsonConstructObject(&written, allocator) != NULL, "no object");
    QuiloStatsWriteJson(type, first, &written, allocator);
    QuiloStatsRecordConstruct(type, second, allocator);
    QuiloStatsReadJson(type, second, &written, allocator);
    Check_(Equal_(type, first, second), "a record read back differs");
    // The vectors free only the raw storage, so what the fields own has to be released through the
    // descriptor first.
    QuiloStatsRecordDestruct(type, first);
    QuiloStatsRecordDestruct(type, second);
    ZelJsonDestruct(&written);
    ZelJsonDestruct(&json);
    return 0;
}
