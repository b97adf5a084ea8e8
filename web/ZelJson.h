#ifndef WEB_ZELJSON_H
#define WEB_ZELJSON_H

#include "Zel/Os/ZelDeque.h"
#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelString.h"

/* One JSON value. Numbers keep the exact text they were parsed or formatted from; object members
   live in a string-keyed hash map and are visited and written in the map's order. */
typedef enum ZelJsonType
{
    ZEL_JSON_TYPE_OBJECT = 0,
    ZEL_JSON_TYPE_ARRAY = 1,
    ZEL_JSON_TYPE_STRING = 2,
    ZEL_JSON_TYPE_NUMBER = 3,
    ZEL_JSON_TYPE_TRUE = 4,
    ZEL_JSON_TYPE_FALSE = 5,
    ZEL_JSON_TYPE_NULL = 6,
} ZelJsonType;

struct ZelJson;
typedef ZelHashMap<ZelString, ZelJson> ZelJsonMembers;

typedef struct ZelJson
{
    ZelAllocator* allocator; /* the value's and all its children's */
    uint32_t type;           /* ZelJsonType */
    union
    {
        void* payload;           /* NULL for true, false and null */
        ZelJsonMembers* members; /* object */
        ZelVector<ZelJson>* elements; /* array */
        ZelString* text;         /* string (unescaped UTF-8) and number (its text) */
    };
} ZelJson;

/* Nesting of arrays and objects deeper than this fails the parse. */
#define ZEL_JSON_MAX_DEPTH 512

/* Constructs return the value, or NULL with nothing left allocated. Parsing reads one JSON value,
   accepts trailing commas and ignores what follows the value, and logs one warning when it fails. */
ZelJson* ZelJsonConstruct(ZelJson* value, const char* text, ZelAllocator* allocator);
ZelJson* ZelJsonConstructCStrLen(ZelJson* value, const char* text, size_t length, ZelAllocator* allocator);
ZelJson* ZelJsonConstructDefault(ZelJson* value, ZelAllocator* allocator);
ZelJson* ZelJsonConstructFormat(ZelJson* value, ZelAllocator* allocator, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
ZelJson* ZelJsonConstructObject(ZelJson* value, ZelAllocator* allocator);
ZelJson* ZelJsonConstructArray(ZelJson* value, ZelAllocator* allocator);
ZelJson* ZelJsonConstructString(ZelJson* value, const ZelString* text, ZelAllocator* allocator);
/* The text is taken as is, unchecked. */
ZelJson* ZelJsonConstructNumber(ZelJson* value, const ZelString* number, ZelAllocator* allocator);
ZelJson* ZelJsonConstructTrue(ZelJson* value, ZelAllocator* allocator);
ZelJson* ZelJsonConstructFalse(ZelJson* value, ZelAllocator* allocator);
ZelJson* ZelJsonConstructNull(ZelJson* value, ZelAllocator* allocator);
/* Deep; a copied object keeps the source's member order and bucket count. */
ZelJson* ZelJsonConstructCopy(ZelJson* value, const ZelJson* other);
/* Unchanged when the copy fails. */
ZelJson* ZelJsonAssign(ZelJson* value, const ZelJson* other);
void ZelJsonDestruct(ZelJson* value);

ZelAllocator* ZelJsonGetAllocator(const ZelJson* value);
ZelJsonType ZelJsonGetType(const ZelJson* value);
ZelBool ZelJsonIsObject(const ZelJson* value);
ZelBool ZelJsonIsArray(const ZelJson* value);
ZelBool ZelJsonIsString(const ZelJson* value);
ZelBool ZelJsonIsNumber(const ZelJson* value);
ZelBool ZelJsonIsTrue(const ZelJson* value);
ZelBool ZelJsonIsBool(const ZelJson* value);
ZelBool ZelJsonIsNull(const ZelJson* value);

/* Readers answer NULL or 0 for a value of another type. Numbers convert as the C library's
   strtoll, strtoull and strtod read their text ("1.9" gives the integer 1). */
const ZelString* ZelJsonGetString(const ZelJson* value);
int64_t ZelJsonGetInt64(const ZelJson* value);
uint64_t ZelJsonGetUint64(const ZelJson* value);
double ZelJsonGetFloat64(const ZelJson* value);
ZelJson* ZelJsonObjectGet(ZelJson* object, const char* name);
ZelJson* ZelJsonObjectGetByString_(ZelJson* object, const ZelString* name);
typedef ZelBool (*ZelJsonObjectForEachFunc)(const ZelString* name, ZelJson* value, void* userData);
/* False as soon as a callback answers false. */
ZelBool ZelJsonObjectForEach(ZelJson* object, ZelJsonObjectForEachFunc callback, void* userData);
uint32_t ZelJsonArrayGetSize(const ZelJson* array);
ZelJson* ZelJsonArrayGetAt(ZelJson* array, uint32_t index);

/* Setters copy the value given; false (target unchanged) for a target of the wrong type or when
   memory runs out. Setting an existing member replaces its value in place. */
ZelBool ZelJsonObjectSet(ZelJson* object, const char* name, const ZelJson* value);
ZelBool ZelJsonObjectSetValue_(ZelJson* object, const ZelString* name, const ZelJson* value);
ZelBool ZelJsonObjectSetString(ZelJson* object, const char* name, const char* text);
ZelBool ZelJsonObjectSetStringFormat(ZelJson* object, const char* name, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
ZelBool ZelJsonObjectSetStringFormatV(ZelJson* object, const char* name, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
ZelBool ZelJsonObjectSetInt64(ZelJson* object, const char* name, int64_t number);
ZelBool ZelJsonObjectSetUint64(ZelJson* object, const char* name, uint64_t number);
/* "%f": six decimals. */
ZelBool ZelJsonObjectSetFloat64(ZelJson* object, const char* name, double number);
/* True only for a flag of exactly 1. */
ZelBool ZelJsonObjectSetBool(ZelJson* object, const char* name, ZelBool flag);
ZelBool ZelJsonObjectSetNull(ZelJson* object, const char* name);
ZelBool ZelJsonArrayAppend(ZelJson* array, const ZelJson* value);
ZelBool ZelJsonArrayAppendString(ZelJson* array, const char* text);

/* Appends the compact text of the value; false when the string cannot grow. */
ZelBool ZelJsonSerialize(const ZelJson* value, ZelString* out);

template <>
struct ZelElementTraits<ZelJson> : ZelRecordElementTraits<ZelJson, ZelJsonConstructCopy, ZelJsonAssign, ZelJsonDestruct>
{
};

/* Queues of values own their elements: these replace the plain-value forms of the deque. Values
   move by their bytes, so the plain ZelDequeReserve serves as it is. */
ZelDeque<ZelJson>* ZelDequeConstructCopy(ZelDeque<ZelJson>* deque, const ZelDeque<ZelJson>* source);
/* A copy of the value goes to the back. */
ZelBool ZelDequePushBack(ZelDeque<ZelJson>* deque, const ZelJson* value);
void ZelDequeDestruct(ZelDeque<ZelJson>* deque);

#endif
