/*
 * Handles a pair by running the matching ZelString call on first and then on second; a constructor
 * whose second half fails also undoes the first.
 */
#include "Zel/Os/ZelStringPair.h"

ZelStringPair* ZelStringPairConstructCopy(ZelStringPair* pair, const ZelStringPair* other)
{
    if (!ZelStringConstructCopy(&pair->first, &other->first))
        return NULL;
    if (!ZelStringConstructCopy(&pair->second, &other->second))
    {
        // A ZelString whose construct failed needs no destruct, so first alone is released.
        ZelStringDestruct(&pair->first);
        return NULL;
    }
    return pair;
}

ZelStringPair* ZelStringPairConstructCStr(ZelStringPair* pair, const char* first, const char* second,
                                          ZelAllocator* allocator)
{
    if (!ZelStringConstructCStr(&pair->first, first, allocator))
        return NULL;
    if (!ZelStringConstructCStr(&pair->second, second, allocator))
    {
        ZelStringDestruct(&pair->first);
        return NULL;
    }
    return pair;
}

ZelStringPair* ZelStringPairAssign(ZelStringPair* pair, const ZelStringPair* other)
{
    // A failed first stops the || before second is touched; a failed second keeps its old text
    // beside the new first.
    if (!ZelStringAssign(&pair->first, &other->first) || !ZelStringAssign(&pair->second, &other->second))
        return NULL;
    return pair;
}

void ZelStringPairDestruct(ZelStringPair* pair)
{
    ZelStringDestruct(&pair->first);
    ZelStringDestruct(&pair->second);
}

ZelBool ZelStringPairEqual(const ZelStringPair* a, const ZelStringPair* b)
{
    return ZelStringEqual(&a->first, &b->first) && ZelStringEqual(&a->second, &b->second);
}

ZelBool ZelStringPairLess(const ZelStringPair* a, const ZelStringPair* b)
{
    int32_t order = ZelStringCompare(&a->first, &b->first);
    // ("a", "z") sorts before ("b", "a") on first alone; ("a", "b") and ("a", "c") tie there, so
    // second decides.
    if (order != 0)
        return order < 0;
    return ZelStringCompare(&a->second, &b->second) < 0;
}
