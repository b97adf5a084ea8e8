#ifndef ZEL_OS_ZELSTRINGPAIR_H
#define ZEL_OS_ZELSTRINGPAIR_H

#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"

/* A name and a value: URI and segment parameters, HTTP headers, codec parameters. Each string keeps its
   own allocator. Lists of pairs are ZelVector<ZelStringPair>, in arrival order. */
typedef struct ZelStringPair
{
    ZelString first;
    ZelString second;
} ZelStringPair;

/* A failed copy leaves nothing to destroy. */
ZelStringPair* ZelStringPairConstructCopy(ZelStringPair* pair, const ZelStringPair* other);
ZelStringPair* ZelStringPairConstructCStr(ZelStringPair* pair, const char* first, const char* second,
                                          ZelAllocator* allocator);
/* On failure the pair stays valid, its first possibly already replaced. */
ZelStringPair* ZelStringPairAssign(ZelStringPair* pair, const ZelStringPair* other);
void ZelStringPairDestruct(ZelStringPair* pair);
ZelBool ZelStringPairEqual(const ZelStringPair* a, const ZelStringPair* b);
/* By first, then by second. */
ZelBool ZelStringPairLess(const ZelStringPair* a, const ZelStringPair* b);

template <>
struct ZelElementTraits<ZelStringPair>
    : ZelRecordElementTraits<ZelStringPair, ZelStringPairConstructCopy, ZelStringPairAssign, ZelStringPairDestruct>
{
    static ZelBool Equal(const ZelStringPair* a, const ZelStringPair* b) { return ZelStringPairEqual(a, b); }
    static ZelBool Less(const ZelStringPair* a, const ZelStringPair* b) { return ZelStringPairLess(a, b); }
};

#endif
