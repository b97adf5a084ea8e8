#include "Zel/Os/ZelVector.h"

#include "Zel/Os/ZelString.h"

static ZelString* FindCStr_(const ZelVector<ZelString>* v, const char* text)
{
    for (ZelString* p = v->begin; p != v->end; ++p)
        if (ZelStringEqualCStr(p, text))
            return p;
    return NULL;
}

static ZelString* Find_(const ZelVector<ZelString>* v, const ZelString* s)
{
    for (ZelString* p = v->begin; p != v->end; ++p)
        if (ZelStringEqual(p, s))
            return p;
    return NULL;
}

ZelBool ZelVector_ZelStringAppend(ZelVector<ZelString>* v, const ZelString* s, ZelBool unique)
{
    if (unique && Find_(v, s) != NULL)
        return ZEL_TRUE;
    return ZelVectorPushBack(v, s);
}

ZelBool ZelVector_ZelStringAppendCStr(ZelVector<ZelString>* v, const char* text, ZelBool unique)
{
    ZelString s;
    if (ZelStringConstructCStr(&s, text, v->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool result = ZelVector_ZelStringAppend(v, &s, unique);
    ZelStringDestruct(&s);
    return result;
}

/* A failed shift still removed the string; the vector then ends where the shift stopped. */
ZelBool ZelVector_ZelStringRemove(ZelVector<ZelString>* v, const ZelString* s)
{
    ZelString* p = Find_(v, s);
    if (p == NULL)
        return ZEL_FALSE;
    ZelVectorErase(v, p);
    return ZEL_TRUE;
}

ZelBool ZelVector_ZelStringRemoveCStr(ZelVector<ZelString>* v, const char* text)
{
    ZelString* p = FindCStr_(v, text);
    if (p == NULL)
        return ZEL_FALSE;
    ZelVectorErase(v, p);
    return ZEL_TRUE;
}

ZelBool ZelVector_ZelStringContains(const ZelVector<ZelString>* v, const ZelString* s)
{
    return Find_(v, s) != NULL;
}

ZelBool ZelVector_ZelStringContainsCStr(const ZelVector<ZelString>* v, const char* text)
{
    return FindCStr_(v, text) != NULL;
}

ZelBool ZelVector_ZelStringEqual(const ZelVector<ZelString>* a, const ZelVector<ZelString>* b)
{
    return ZelVectorEqual(a, b);
}

ZelBool ZelVector_ZelStringLess(const ZelVector<ZelString>* a, const ZelVector<ZelString>* b)
{
    return ZelVectorLess(a, b);
}

ZelVector<ZelString>* ZelVector_ZelStringConstruct(ZelVector<ZelString>* v, ZelAllocator* allocator)
{
    return ZelVectorConstructDefault(v, allocator);
}

size_t ZelVector_ZelStringSize(const ZelVector<ZelString>* v)
{
    return ZelVectorSize(v);
}

ZelBool ZelVector_ZelStringPushBack(ZelVector<ZelString>* v, const ZelString* s)
{
    return ZelVectorPushBack(v, s);
}

ZelString* ZelVector_ZelStringBack(ZelVector<ZelString>* v)
{
    return ZelVectorBack(v);
}

void ZelVector_ZelStringPopBack(ZelVector<ZelString>* v)
{
    ZelVectorPopBack(v);
}
