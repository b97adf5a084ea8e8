#include "api/script/QuiloStatsJson.h"
#include "api/script/QuiloEnumNames.h"
#include "api/statistics/QuiloStatsTypes.h"

#include <string.h>

#include <algorithm>

namespace
{

template <typename T>
T* FieldAt_(void* record, const QuiloStatsField* f)
{
    return reinterpret_cast<T*>(static_cast<char*>(record) + f->offset);
}

template <typename T>
const T* FieldAt_(const void* record, const QuiloStatsField* f)
{
    return reinterpret_cast<const T*>(static_cast<const char*>(record) + f->offset);
}

/* Members are set in the ASCII order of their names; each table's order is computed once. */
struct MemberOrder_
{
    const QuiloStatsType* type;
    uint8_t order[64];
};

const uint8_t* OrderOf_(const QuiloStatsType* type)
{
    static MemberOrder_ orders[32];
    static size_t count = 0;
    static const bool built = [] {
        const QuiloStatsType* all[] = {
#define QUILO_STATS_JSON_TYPE_(R) &kQuiloStatsType_##R,
            QUILO_STATS_RECORD_LIST_(QUILO_STATS_JSON_TYPE_)
#undef QUILO_STATS_JSON_TYPE_
        };
        for (const QuiloStatsType* t : all)
        {
            MemberOrder_* o = &orders[count++];
            o->type = t;
            for (size_t i = 0; i < t->count; ++i)
                o->order[i] = (uint8_t)i;
            std::sort(o->order, o->order + t->count,
                      [t](uint8_t a, uint8_t b) { return strcmp(t->fields[a].name, t->fields[b].name) < 0; });
        }
        return true;
    }();
    (void)built;
    for (size_t i = 0; i < count; ++i)
        if (orders[i].type == type)
            return orders[i].order;
    return NULL;
}

/* Numbers, booleans and formats at their defaults, embedded records included: the storage of a
   vector element read from JSON holds nothing else. */
void SetValueDefaults_(const QuiloStatsType* type, void* record)
{
    for (size_t i = 0; i < type->count; ++i)
    {
        const QuiloStatsField* f = &type->fields[i];
        switch (f->kind)
        {
        case QUILO_STATS_FIELD_UINT64:
            *FieldAt_<uint64_t>(record, f) = f->defaultValue;
            break;
        case QUILO_STATS_FIELD_UINT32:
        case QUILO_STATS_FIELD_INT32:
        case QUILO_STATS_FIELD_MEDIA_FORMAT:
            *FieldAt_<uint32_t>(record, f) = (uint32_t)f->defaultValue;
            break;
        case QUILO_STATS_FIELD_BOOL:
            *FieldAt_<uint8_t>(record, f) = (uint8_t)f->defaultValue;
            break;
        case QUILO_STATS_FIELD_RECORD:
            SetValueDefaults_(f->type, FieldAt_<char>(record, f));
            break;
        default:
            break;
        }
    }
}

/* Lookups never change the value; the JSON library's readers take it unqualified. */
ZelJson* Member_(const ZelJson* object, const char* name)
{
    return object ? ZelJsonObjectGet(const_cast<ZelJson*>(object), name) : NULL;
}

} // namespace

ZelJson* QuiloStatsWriteJson(const QuiloStatsType* type, const void* record, ZelJson* object, ZelAllocator* allocator)
{
    if (allocator == NULL)
        allocator = ZelJsonGetAllocator(object);
    const uint8_t* order = OrderOf_(type);
    for (size_t n = 0; n < type->count; ++n)
    {
        const QuiloStatsField* f = &type->fields[order[n]];
        switch (f->kind)
        {
        case QUILO_STATS_FIELD_UINT32:
            ZelJsonObjectSetUint64(object, f->name, *FieldAt_<uint32_t>(record, f));
            break;
        case QUILO_STATS_FIELD_UINT64:
            ZelJsonObjectSetUint64(object, f->name, *FieldAt_<uint64_t>(record, f));
            break;
        case QUILO_STATS_FIELD_INT32:
            ZelJsonObjectSetInt64(object, f->name, *FieldAt_<int32_t>(record, f));
            break;
        case QUILO_STATS_FIELD_STRING: {
            /* From the string itself, not its C text: a NUL inside a text is kept. */
            ZelJson text;
            if (ZelJsonConstructString(&text, FieldAt_<ZelString>(record, f), allocator) == NULL)
                break;
            ZelJsonObjectSet(object, f->name, &text);
            ZelJsonDestruct(&text);
            break;
        }
        case QUILO_STATS_FIELD_BOOL:
            ZelJsonObjectSetBool(object, f->name, *FieldAt_<uint8_t>(record, f) == 1);
            break;
        case QUILO_STATS_FIELD_MEDIA_FORMAT: {
            const char* name = QuiloEnumNamesGetName(QUILO_ENUM_NAMES_MEDIAFORMAT, *FieldAt_<int32_t>(record, f));
            if (name != NULL)
                ZelJsonObjectSetString(object, f->name, name);
            break;
        }
        case QUILO_STATS_FIELD_RECORD: {
            ZelJson nested;
            if (ZelJsonConstructObject(&nested, allocator) == NULL)
                break;
            QuiloStatsWriteJson(f->type, FieldAt_<char>(record, f), &nested, allocator);
            ZelJsonObjectSet(object, f->name, &nested);
            ZelJsonDestruct(&nested);
            break;
        }
        case QUILO_STATS_FIELD_VECTOR: {
            ZelJson array;
            if (ZelJsonConstructArray(&array, allocator) == NULL)
                break;
            const QuiloStatsVectorView* v = FieldAt_<QuiloStatsVectorView>(record, f);
            for (const char* p = v->begin; p != v->end; p += f->type->size)
            {
                ZelJson element;
                if (ZelJsonConstructObject(&element, allocator) == NULL)
                    continue;
                QuiloStatsWriteJson(f->type, p, &element, allocator);
                ZelJsonArrayAppend(&array, &element);
                ZelJsonDestruct(&element);
            }
            ZelJsonObjectSet(object, f->name, &array);
            ZelJsonDestruct(&array);
            break;
        }
        }
    }
    return object;
}

void* QuiloStatsReadJson(const QuiloStatsType* type, void* record, const ZelJson* object, ZelAllocator* allocator)
{
    if (object != NULL && !ZelJsonIsObject(object))
        object = NULL;
    const uint8_t* order = OrderOf_(type);
    for (size_t n = 0; n < type->count; ++n)
    {
        const QuiloStatsField* f = &type->fields[order[n]];
        const ZelJson* member = Member_(object, f->name);
        switch (f->kind)
        {
        case QUILO_STATS_FIELD_UINT32:
            if (member != NULL)
                *FieldAt_<uint32_t>(record, f) = (uint32_t)ZelJsonGetUint64(member);
            break;
        case QUILO_STATS_FIELD_UINT64:
            if (member != NULL)
                *FieldAt_<uint64_t>(record, f) = ZelJsonGetUint64(member);
            break;
        case QUILO_STATS_FIELD_INT32:
            if (member != NULL)
                *FieldAt_<int32_t>(record, f) = (int32_t)(uint32_t)ZelJsonGetInt64(member);
            break;
        case QUILO_STATS_FIELD_BOOL:
            if (member != NULL)
                *FieldAt_<uint8_t>(record, f) = ZelJsonIsTrue(member) ? 1 : 0;
            break;
        case QUILO_STATS_FIELD_STRING: {
            ZelString* s = FieldAt_<ZelString>(record, f);
            const ZelString* text = member ? ZelJsonGetString(member) : NULL;
            if (text == NULL || ZelStringConstructCopy(s, text) == NULL)
                ZelStringConstructDefault(s, allocator);
            break;
        }
        case QUILO_STATS_FIELD_MEDIA_FORMAT: {
            const ZelString* text = member ? ZelJsonGetString(member) : NULL;
            int32_t value;
            if (text != NULL && QuiloEnumNamesFind(QUILO_ENUM_NAMES_MEDIAFORMAT, ZelStringCStr(text), text->size, &value))
                *FieldAt_<QuiloMediaFormat>(record, f) = (QuiloMediaFormat)value;
            break;
        }
        case QUILO_STATS_FIELD_RECORD:
            QuiloStatsReadJson(f->type, FieldAt_<char>(record, f), member, allocator);
            break;
        case QUILO_STATS_FIELD_VECTOR: {
            void* vector = FieldAt_<char>(record, f);
            f->vector->constructDefault(vector, allocator);
            uint32_t size = member ? ZelJsonArrayGetSize(member) : 0;
            if (size == 0)
                break;
            /* A temporary element on the stack when it fits, else from the allocator. */
            uint64_t local[64];
            void* element = f->type->size <= sizeof(local) ? local : ZelAllocatorAllocate(allocator, f->type->size);
            if (element == NULL)
                break;
            for (uint32_t i = 0; i < size; ++i)
            {
                SetValueDefaults_(f->type, element);
                QuiloStatsReadJson(f->type, element, ZelJsonArrayGetAt(const_cast<ZelJson*>(member), i), allocator);
                f->vector->pushBack(vector, element); /* an element that cannot be kept is left out */
                QuiloStatsRecordDestruct(f->type, element);
            }
            if (element != local)
                ZelAllocatorDeallocate(allocator, element, f->type->size);
            break;
        }
        }
    }
    return record;
}

#define QUILO_STATS_JSON_DEFINE_NESTED_(R)                                                             \
    ZelJson* R##ToJson(const R* record, ZelJson* object, ZelAllocator* allocator)                     \
    {                                                                                                 \
        return QuiloStatsWriteJson(&kQuiloStatsType_##R, record, object, allocator);                  \
    }                                                                                                 \
    R* R##ConstructFromJson(R* record, const ZelJson* object, ZelAllocator* allocator)                \
    {                                                                                                 \
        QuiloStatsReadJson(&kQuiloStatsType_##R, record, object, allocator);                          \
        return record;                                                                                \
    }
#define QUILO_STATS_JSON_DEFINE_FLAT_(R)                                                               \
    ZelJson* R##ToJson(const R* record, ZelJson* object)                                              \
    {                                                                                                 \
        return QuiloStatsWriteJson(&kQuiloStatsType_##R, record, object, NULL);                       \
    }                                                                                                 \
    R* R##ConstructFromJson(R* record, const ZelJson* object, ZelAllocator* allocator)                \
    {                                                                                                 \
        QuiloStatsReadJson(&kQuiloStatsType_##R, record, object, allocator);                          \
        return record;                                                                                \
    }
#define QUILO_STATS_JSON_DEFINE_NUMBERS_(R)                                                            \
    ZelJson* R##ToJson(const R* record, ZelJson* object)                                              \
    {                                                                                                 \
        return QuiloStatsWriteJson(&kQuiloStatsType_##R, record, object, NULL);                       \
    }                                                                                                 \
    R* R##ConstructFromJson(R* record, const ZelJson* object)                                         \
    {                                                                                                 \
        QuiloStatsReadJson(&kQuiloStatsType_##R, record, object, NULL);                               \
        return record;                                                                                \
    }

/* The connection form is the transport information record under the name the binding uses. */
#define kQuiloStatsType_QuiloConnectionStats kQuiloStatsType_QuiloTransportInformationStats
QUILO_STATS_JSON_LIST_(QUILO_STATS_JSON_DEFINE_NESTED_, QUILO_STATS_JSON_DEFINE_FLAT_, QUILO_STATS_JSON_DEFINE_NUMBERS_)
