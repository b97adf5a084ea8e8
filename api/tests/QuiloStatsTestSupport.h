#ifndef API_TESTS_QUILOSTATSTESTSUPPORT_H
#define API_TESTS_QUILOSTATSTESTSUPPORT_H

#include "api/statistics/QuiloStatsTypes.h"
#include "Zel/Os/ZelString.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>

namespace quilo_stats_test
{

/* Storage for a record of any table, aligned as the records need. */
struct RecordBuffer
{
    explicit RecordBuffer(const QuiloStatsType* t) : type(t), bytes(new uint64_t[(t->size + 7) / 8]) {}
    void* get() { return bytes.get(); }
    const QuiloStatsType* type;
    std::unique_ptr<uint64_t[]> bytes;
};

template <typename T>
inline T* FieldAt(void* record, const QuiloStatsField* f)
{
    return reinterpret_cast<T*>(static_cast<char*>(record) + f->offset);
}

template <typename T>
inline const T* FieldAt(const void* record, const QuiloStatsField* f)
{
    return reinterpret_cast<const T*>(static_cast<const char*>(record) + f->offset);
}

/* Gives every field of a constructed record a value derived from `seed`, and vectors `depth` levels
   down one element each, so that copies and assignments of whole trees can be compared. */
inline void Fill(const QuiloStatsType* type, void* record, uint32_t seed, int depth)
{
    for (size_t i = 0; i < type->count; ++i)
    {
        const QuiloStatsField* f = &type->fields[i];
        uint32_t value = seed * 100 + (uint32_t)i;
        switch (f->kind)
        {
        case QUILO_STATS_FIELD_STRING: {
            std::string text = std::string(type->name) + "." + f->name + "#" + std::to_string(seed);
            ASSERT_NE(ZelStringAssignCStr(FieldAt<ZelString>(record, f), text.c_str()), nullptr);
            break;
        }
        case QUILO_STATS_FIELD_UINT32:
            *FieldAt<uint32_t>(record, f) = value;
            break;
        case QUILO_STATS_FIELD_UINT64:
            *FieldAt<uint64_t>(record, f) = (uint64_t)value << 33;
            break;
        case QUILO_STATS_FIELD_INT32:
            *FieldAt<int32_t>(record, f) = -(int32_t)value;
            break;
        case QUILO_STATS_FIELD_BOOL:
            *FieldAt<uint8_t>(record, f) = 1;
            break;
        case QUILO_STATS_FIELD_MEDIA_FORMAT:
            *FieldAt<QuiloMediaFormat>(record, f) = (QuiloMediaFormat)(value % 37);
            break;
        case QUILO_STATS_FIELD_RECORD:
            Fill(f->type, FieldAt<char>(record, f), seed + 1, depth);
            break;
        case QUILO_STATS_FIELD_VECTOR: {
            if (depth == 0)
                break;
            RecordBuffer element(f->type);
            QuiloStatsRecordConstruct(f->type, element.get(), FieldAt<QuiloStatsVectorView>(record, f)->allocator);
            Fill(f->type, element.get(), seed + 1, depth - 1);
            ASSERT_TRUE(f->vector->pushBack(FieldAt<char>(record, f), element.get()));
            QuiloStatsRecordDestruct(f->type, element.get());
            break;
        }
        }
    }
}

/* Random values over each field's whole range: texts with quotes, control bytes and UTF-8, formats
   one past the last, up to `width` elements per vector. */
inline void FillRandom(const QuiloStatsType* type, void* record, std::mt19937_64& random, int depth, int width = 2)
{
    static const char* const kTexts[] = {"", "plain", "quote \" and \\ back", "tab\tnew\nline\x01\x1f",
                                         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "</script>"};
    for (size_t i = 0; i < type->count; ++i)
    {
        const QuiloStatsField* f = &type->fields[i];
        switch (f->kind)
        {
        case QUILO_STATS_FIELD_STRING:
            ASSERT_NE(ZelStringAssignCStr(FieldAt<ZelString>(record, f), kTexts[random() % 6]), nullptr);
            break;
        case QUILO_STATS_FIELD_UINT32:
            *FieldAt<uint32_t>(record, f) = (uint32_t)random();
            break;
        case QUILO_STATS_FIELD_UINT64:
            *FieldAt<uint64_t>(record, f) = random() >> (random() % 64);
            break;
        case QUILO_STATS_FIELD_INT32:
            *FieldAt<int32_t>(record, f) = (int32_t)(uint32_t)random();
            break;
        case QUILO_STATS_FIELD_BOOL:
            *FieldAt<uint8_t>(record, f) = random() % 2;
            break;
        case QUILO_STATS_FIELD_MEDIA_FORMAT:
            *FieldAt<QuiloMediaFormat>(record, f) = (QuiloMediaFormat)(random() % 38);
            break;
        case QUILO_STATS_FIELD_RECORD:
            FillRandom(f->type, FieldAt<char>(record, f), random, depth, width);
            break;
        case QUILO_STATS_FIELD_VECTOR: {
            if (depth == 0)
                break;
            int n = (int)(random() % (width + 1));
            for (int k = 0; k < n; ++k)
            {
                RecordBuffer element(f->type);
                QuiloStatsRecordConstruct(f->type, element.get(), FieldAt<QuiloStatsVectorView>(record, f)->allocator);
                FillRandom(f->type, element.get(), random, depth - 1, width);
                ASSERT_TRUE(f->vector->pushBack(FieldAt<char>(record, f), element.get()));
                QuiloStatsRecordDestruct(f->type, element.get());
            }
            break;
        }
        }
    }
}

/* One line per field, vectors and embedded records expanded: equal trees print alike. */
inline void Print(const QuiloStatsType* type, const void* record, std::ostream& out, const std::string& path = "")
{
    for (size_t i = 0; i < type->count; ++i)
    {
        const QuiloStatsField* f = &type->fields[i];
        std::string at = path + "/" + f->name;
        switch (f->kind)
        {
        case QUILO_STATS_FIELD_STRING:
            out << at << "=\"" << ZelStringCStr(FieldAt<ZelString>(record, f)) << "\"\n";
            break;
        case QUILO_STATS_FIELD_UINT32:
            out << at << "=" << *FieldAt<uint32_t>(record, f) << "\n";
            break;
        case QUILO_STATS_FIELD_UINT64:
            out << at << "=" << *FieldAt<uint64_t>(record, f) << "\n";
            break;
        case QUILO_STATS_FIELD_INT32:
            out << at << "=" << *FieldAt<int32_t>(record, f) << "\n";
            break;
        case QUILO_STATS_FIELD_BOOL:
            out << at << "=" << (int)*FieldAt<uint8_t>(record, f) << "\n";
            break;
        case QUILO_STATS_FIELD_MEDIA_FORMAT:
            out << at << "=" << (int)*FieldAt<QuiloMediaFormat>(record, f) << "\n";
            break;
        case QUILO_STATS_FIELD_RECORD:
            Print(f->type, FieldAt<char>(record, f), out, at);
            break;
        case QUILO_STATS_FIELD_VECTOR: {
            const QuiloStatsVectorView* v = FieldAt<QuiloStatsVectorView>(record, f);
            size_t n = 0;
            for (const char* p = v->begin; p != v->end; p += f->type->size, ++n)
                Print(f->type, p, out, at + "[" + std::to_string(n) + "]");
            out << at << ".size=" << n << "\n";
            break;
        }
        }
    }
}

inline std::string Text(const QuiloStatsType* type, const void* record)
{
    std::ostringstream out;
    Print(type, record, out);
    return out.str();
}

} // namespace quilo_stats_test

#endif
