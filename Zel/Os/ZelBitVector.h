/*
 * Gives the bit set a word-level interface that forwards to the ZelVector functions, and declares
 * the bit-level operations on the same record. Sizes and positions in the forwarding functions
 * count 64-bit words, whereas operations such as ZelBitVectorSet take bit numbers. Because
 * trailing zero words stay, two vectors holding the same bits can differ in word count.
 */
#ifndef ZEL_OS_ZELBITVECTOR_H
#define ZEL_OS_ZELBITVECTOR_H

#include "Zel/Os/ZelVector.h"

/* A set of small non-negative integers: bit n is bit n % 64 of word n / 64. Missing words read
   as clear; setting grows the word count, nothing ever trims trailing zero words. */
typedef ZelVector<uint64_t> ZelBitVector;

inline ZelBitVector* ZelBitVectorConstructDefault(ZelBitVector* v, ZelAllocator* allocator)
{
    return ZelVectorConstructDefault(v, allocator);
}
/* n counts words, not bits: 100 bits take two. */
inline ZelBitVector* ZelBitVectorConstructN(ZelBitVector* v, size_t n, const uint64_t* value, ZelAllocator* allocator)
{
    return ZelVectorConstructN(v, n, value, allocator);
}
inline ZelBitVector* ZelBitVectorConstructRange(ZelBitVector* v, const uint64_t* first, const uint64_t* last,
                                                ZelAllocator* allocator)
{
    return ZelVectorConstructRange(v, first, last, allocator);
}
inline ZelBitVector* ZelBitVectorConstructCopy(ZelBitVector* v, const ZelBitVector* source)
{
    return ZelVectorConstructCopy(v, source);
}
inline void ZelBitVectorDestruct(ZelBitVector* v)
{
    ZelVectorDestruct(v);
}
inline ZelBitVector* ZelBitVectorAssign(ZelBitVector* v, const ZelBitVector* source)
{
    return ZelVectorAssign(v, source);
}
inline ZelBool ZelBitVectorSwap(ZelBitVector* a, ZelBitVector* b)
{
    return ZelVectorSwap(a, b);
}
inline ZelBool ZelBitVectorReserve(ZelBitVector* v, size_t words)
{
    return ZelVectorReserve(v, words);
}
/* Inserting shifts later bits by whole words: a word put at the front turns bit 5 into bit 69. */
inline uint64_t* ZelBitVectorInsert(ZelBitVector* v, uint64_t* position, const uint64_t* word)
{
    return ZelVectorInsert(v, position, word);
}
inline ZelBool ZelBitVectorInsertN(ZelBitVector* v, uint64_t* position, size_t n, const uint64_t* word)
{
    return ZelVectorInsertN(v, position, n, word);
}
inline ZelBool ZelBitVectorInsertRange(ZelBitVector* v, uint64_t* position, const uint64_t* first,
                                       const uint64_t* last)
{
    return ZelVectorInsertRange(v, position, first, last);
}
/* Later bits move down by 64 for the erased word. */
inline uint64_t* ZelBitVectorErase(ZelBitVector* v, uint64_t* position)
{
    return ZelVectorErase(v, position);
}
inline uint64_t* ZelBitVectorEraseRange(ZelBitVector* v, uint64_t* first, uint64_t* last)
{
    return ZelVectorEraseRange(v, first, last);
}
inline void ZelBitVectorClear(ZelBitVector* v)
{
    ZelVectorClear(v);
}
/* word is the value for added words, so anything but zero there sets bits as well. */
inline ZelBool ZelBitVectorResize(ZelBitVector* v, size_t words, const uint64_t* word)
{
    return ZelVectorResize(v, words, word);
}

/* Zero words count too, so a result above zero does not show that any bit is set. */
inline size_t ZelBitVectorGetNumWords(const ZelBitVector* v)
{
    return ZelVectorSize(v);
}

/* The users' own test of bit n, straight on the record. */
inline ZelBool ZelBitVectorIsSet(const ZelBitVector* v, size_t n)
{
    /* The size test must come first, as it keeps the read within the stored words. Bit 70 is found
       in word 1 after a shift by 6. */
    return n / 64 < ZelVectorSize(v) && ((v->begin[n / 64] >> (n % 64)) & 1) != 0;
}

ZelBool ZelBitVectorSet(ZelBitVector* v, size_t n);
ZelBool ZelBitVectorUnset(ZelBitVector* v, size_t n);
/* last itself is excluded, so first == last sets no bit. */
ZelBool ZelBitVectorSetRange(ZelBitVector* v, size_t first, size_t last);
ZelBool ZelBitVectorReserveBits(ZelBitVector* v, size_t n);
/* On failure the words merged before the failing one stay merged. */
ZelBool ZelBitVectorOr(ZelBitVector* destination, const ZelBitVector* source);
ZelBool ZelBitVectorAnd(ZelBitVector* destination, const ZelBitVector* source);
/* Neither this nor ZelBitVectorAnd grows the destination, so both return ZEL_TRUE in every case. */
ZelBool ZelBitVectorAndNot(ZelBitVector* destination, const ZelBitVector* source);
void ZelBitVectorClearAll(ZelBitVector* v);
ZelBool ZelBitVectorContains(const ZelBitVector* a, const ZelBitVector* b);
ZelBool ZelBitVectorIsEmpty(const ZelBitVector* v);
ZelBool ZelBitVectorIsUniformOutside(const ZelBitVector* v, const ZelBitVector* mask, size_t n);
/* The pointer leads into the vector's own storage, so later growth can leave it dangling. */
uint64_t* ZelBitVectorGetWord(ZelBitVector* v, size_t i);
const uint64_t* ZelBitVectorGetWordConst(const ZelBitVector* v, size_t i);

#endif
