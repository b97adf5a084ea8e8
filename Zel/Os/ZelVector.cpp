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

ZelBool ZelVectorAppend(ZelVector<ZelString>* v, const ZelString* s, ZelBool unique)
{
    if (unique && Find_(v, s) != NULL)
        return ZEL_TRUE;
    return ZelVectorPushBack(v, s);
}

ZelBool ZelVectorAppendCStr(ZelVector<ZelString>* v, const char* text, ZelBool unique)
{
    ZelString s;
    if (ZelStringConstructCStr(&s, text, v->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool result = ZelVectorAppend(v, &s, unique);
    ZelStringDestruct(&s);
    return result;
}

/* A failed shift still removed the string; the vector then ends where the shift stopped. */
ZelBool ZelVectorRemove(ZelVector<ZelString>* v, const ZelString* s)
{
    ZelString* p = Find_(v, s);
    if (p == NULL)
        return ZEL_FALSE;
    ZelVectorErase(v, p);
    return ZEL_TRUE;
}

ZelBool ZelVectorRemoveCStr(ZelVector<ZelString>* v, const char* text)
{
    ZelString* p = FindCStr_(v, text);
    if (p == NULL)
        return ZEL_FALSE;
    ZelVectorErase(v, p);
    return ZEL_TRUE;
}

ZelBool ZelVectorContains(const ZelVector<ZelString>* v, const ZelString* s)
{
    return Find_(v, s) != NULL;
}

ZelBool ZelVectorContainsCStr(const ZelVector<ZelString>* v, const char* text)
{
    return FindCStr_(v, text) != NULL;
}
