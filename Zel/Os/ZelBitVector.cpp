/*
 * Carries out set operations on a vector of 64-bit words in which a word past the stored ones
 * counts as zero. Functions that only read use WordOrZero_ or stop at the stored count, while
 * those that add bits grow the vector through EnsureWord_, which can fail. Growing may move the
 * words, so begin is read again after each such call.
 */
#include "Zel/Os/ZelBitVector.h"

static uint64_t WordOrZero_(const ZelBitVector* v, size_t i)
{
    return i < ZelVectorSize(v) ? v->begin[i] : 0;
}

/* Grows the word count to cover word w, with zero words. */
static ZelBool EnsureWord_(ZelBitVector* v, size_t w)
{
    static const uint64_t zero = 0;
    if (w < ZelVectorSize(v))
        return ZEL_TRUE;
    return ZelVectorResize(v, w + 1, &zero);
}

ZelBool ZelBitVectorSet(ZelBitVector* v, size_t n)
{
    if (!EnsureWord_(v, n / 64))
        return ZEL_FALSE;
    v->begin[n / 64] |= (uint64_t)1 << (n % 64);
    return ZEL_TRUE;
}

ZelBool ZelBitVectorUnset(ZelBitVector* v, size_t n)
{
    // A bit past the stored words is already clear, so nothing is added and the call cannot fail.
    if (n / 64 < ZelVectorSize(v))
        v->begin[n / 64] &= ~((uint64_t)1 << (n % 64));
    return ZEL_TRUE;
}

ZelBool ZelBitVectorSetRange(ZelBitVector* v, size_t first, size_t last)
{
    // Without this return, last - 1 would wrap and ask for an enormous reserve.
    if (last == 0)
        return ZEL_TRUE;
    if (!ZelVectorReserve(v, (last - 1) / 64 + 1))
        return ZEL_FALSE;
    size_t i = first;
    // Whole words are filled at once and the ragged ends bit by bit: 60 to 200 sets 60 to 63
    // singly, fills words 1 and 2, then sets 192 to 199 singly.
    while (i < last)
    {
        if (i % 64 == 0 && last - i >= 64)
        {
            if (!EnsureWord_(v, i / 64))
                return ZEL_FALSE;
            v->begin[i / 64] = ~(uint64_t)0;
            i += 64;
        }
        else
        {
            if (!ZelBitVectorSet(v, i))
                return ZEL_FALSE;
            ++i;
        }
    }
    return ZEL_TRUE;
}

ZelBool ZelBitVectorReserveBits(ZelBitVector* v, size_t n)
{
    if (n == 0)
        return ZEL_TRUE;
    // Rounds up to whole words: 64 bits need one word, 65 need two.
    return ZelVectorReserve(v, (n - 1) / 64 + 1);
}

ZelBool ZelBitVectorOr(ZelBitVector* destination, const ZelBitVector* source)
{
    size_t count = ZelVectorSize(source);
    for (size_t i = 0; i < count; ++i)
    {
        /* Read before growing: the source may be the destination. */
        uint64_t word = source->begin[i];
        // Skipping zero words keeps the destination from growing just to store zeros.
        if (word == 0)
            continue;
        if (!EnsureWord_(destination, i))
            return ZEL_FALSE;
        destination->begin[i] |= word;
    }
    return ZEL_TRUE;
}

ZelBool ZelBitVectorAnd(ZelBitVector* destination, const ZelBitVector* source)
{
    // Source words past this count could only meet zeros; destination words past the source become
    // zero but stay stored.
    size_t count = ZelVectorSize(destination);
    for (size_t i = 0; i < count; ++i)
        destination->begin[i] &= WordOrZero_(source, i);
    return ZEL_TRUE;
}

ZelBool ZelBitVectorAndNot(ZelBitVector* destination, const ZelBitVector* source)
{
    size_t count = ZelVectorSize(source);
    size_t stored = ZelVectorSize(destination);
    for (size_t i = 0; i < count && i < stored; ++i)
    {
        uint64_t word = source->begin[i];
        if (word != 0)
            destination->begin[i] &= ~word;
    }
    return ZEL_TRUE;
}

void ZelBitVectorClearAll(ZelBitVector* v)
{
    ZelVectorClear(v);
}

ZelBool ZelBitVectorContains(const ZelBitVector* a, const ZelBitVector* b)
{
    size_t count = ZelVectorSize(b);
    // Every bit of b must survive the masking: 0b110 contains 0b010 but not 0b011.
    for (size_t i = 0; i < count; ++i)
        if ((WordOrZero_(a, i) & b->begin[i]) != b->begin[i])
            return ZEL_FALSE;
    return ZEL_TRUE;
}

ZelBool ZelBitVectorIsEmpty(const ZelBitVector* v)
{
    // The words themselves are examined because stored words may all be zero.
    for (const uint64_t* p = v->begin; p != v->end; ++p)
        if (*p != 0)
            return ZEL_FALSE;
    return ZEL_TRUE;
}

// True when the positions below n that are not in mask are all set or all clear, or when none
// remain. For v = 0b0110 and n = 4, mask 0b1001 gives true and mask 0b0001 gives false.
ZelBool ZelBitVectorIsUniformOutside(const ZelBitVector* v, const ZelBitVector* mask, size_t n)
{
    int expected = -1; /* not fixed until the first considered position */
    size_t i = 0;
    for (; n - i >= 64; i += 64)
    {
        uint64_t window = ~WordOrZero_(mask, i / 64);
        if (window == 0)
            continue;
        uint64_t sample = WordOrZero_(v, i / 64) & window;
        int value;
        if (sample == 0)
            value = 0;
        else if (sample == window)
            value = 1;
        else
            return ZEL_FALSE;
        if (expected >= 0 && value != expected)
            return ZEL_FALSE;
        expected = value;
    }
    // The last partial word goes bit by bit, so that positions at or past n have no say.
    for (; i < n; ++i)
    {
        uint64_t bit = (uint64_t)1 << (i % 64);
        if (WordOrZero_(mask, i / 64) & bit)
            continue;
        int value = (WordOrZero_(v, i / 64) & bit) != 0;
        if (expected >= 0 && value != expected)
            return ZEL_FALSE;
        expected = value;
    }
    return ZEL_TRUE;
}

uint64_t* ZelBitVectorGetWord(ZelBitVector* v, size_t i)
{
    // NULL here means that growing failed; from the const form it means that the word is not
    // stored and reads as zero.
    if (!EnsureWord_(v, i))
        return NULL;
    return v->begin + i;
}

const uint64_t* ZelBitVectorGetWordConst(const ZelBitVector* v, size_t i)
{
    return i < ZelVectorSize(v) ? v->begin + i : NULL;
}
