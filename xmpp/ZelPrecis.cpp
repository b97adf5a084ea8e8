#include "xmpp/ZelPrecis.h"

#include "Zel/Os/ZelBitVector.h"

#include "xmpp/ZelPrecisTables.inc"

typedef ZelUtf32String S_;

namespace
{

const uint32_t kBlockShift_ = 7;
const uint32_t kBlockMask_ = 127;

const int32_t kSBase_ = 0xAC00;
const int32_t kLBase_ = 0x1100;
const int32_t kVBase_ = 0x1161;
const int32_t kTBase_ = 0x11A7;
const int32_t kLCount_ = 19;
const int32_t kVCount_ = 21;
const int32_t kTCount_ = 28;
const int32_t kNCount_ = kVCount_ * kTCount_;
const int32_t kSCount_ = kLCount_ * kNCount_;

/* The syllable's offset from SBase; out of range (also for negative input) when not a syllable. */
inline uint32_t SyllableIndex_(int32_t codePoint)
{
    return (uint32_t)codePoint - (uint32_t)kSBase_;
}

/* Outside the bound is also where negative code points land, through the unsigned view. */
template <typename T>
inline T Lookup_(const uint16_t* index, const T* blocks, uint32_t bound, int32_t codePoint)
{
    uint32_t cp = (uint32_t)codePoint;
    if (cp >= bound)
        return 0;
    return blocks[((uint32_t)index[cp >> kBlockShift_] << kBlockShift_) + (cp & kBlockMask_)];
}

/* Entries of `Bits` bits packed from the low end of each word, as the generator writes them. */
template <unsigned Bits, typename Word>
inline uint32_t Packed_(const uint16_t* index, const Word* blocks, uint32_t bound, int32_t codePoint)
{
    constexpr uint32_t perWord = sizeof(Word) * 8 / Bits;
    constexpr uint32_t wordsPerBlock = (kBlockMask_ + perWord) / perWord;
    uint32_t cp = (uint32_t)codePoint;
    if (cp >= bound)
        return 0;
    uint32_t entry = cp & kBlockMask_;
    Word word = blocks[index[cp >> kBlockShift_] * wordsPerBlock + entry / perWord];
    return (uint32_t)(word >> ((entry % perWord) * Bits)) & ((1u << Bits) - 1);
}

void Empty_(S_* s)
{
    ZelUtf32StringErase(s, 0, s->size);
}

/* Runs `work` from `in` into an emptied `out`; when they are one string, from a copy of it. */
template <typename Work>
ZelBool Run_(S_* out, const S_* in, Work work)
{
    S_ copy;
    const S_* source = in;
    if (out == in)
    {
        if (ZelUtf32StringConstructCopy(&copy, in) == NULL)
        {
            Empty_(out);
            return ZEL_FALSE;
        }
        source = &copy;
    }
    Empty_(out);
    ZelBool ok = work(out, source);
    if (!ok)
        Empty_(out);
    if (source == &copy)
        ZelUtf32StringDestruct(&copy);
    return ok;
}

/* Reserving moves the text to a new block even when it fits: only when it does not. */
inline bool Reserve_(S_* s, uint32_t n)
{
    return n <= s->capacity || ZelUtf32StringReserve(s, n);
}

/* Appends one code point into reserved room, growing by doubling when the room is used up. */
inline bool Push_(S_* out, int32_t cp)
{
    if (out->size == out->capacity)
    {
        uint64_t room = (uint64_t)out->capacity * 2 + 16;
        if (room >= UINT32_MAX || !ZelUtf32StringReserve(out, (uint32_t)room))
            return false;
    }
    out->data[out->size] = cp;
    ZelUtf32StringIncreaseSize(out, 1);
    return true;
}

/* Appends the full canonical decomposition; the data nests a few levels at most. */
bool PushDecomposed_(S_* out, int32_t cp)
{
    const int32_t* d = ZelUnicodeGetCanonicalDecomposition(cp);
    if (d != NULL)
    {
        for (; *d != 0; ++d)
            if (!PushDecomposed_(out, *d))
                return false;
        return true;
    }
    int32_t jamo[4];
    if (ZelUnicodeDecomposeHangul(cp, jamo) == 0)
        return Push_(out, cp);
    for (const int32_t* j = jamo; *j != 0; ++j)
        if (!Push_(out, *j))
            return false;
    return true;
}

/* Runs of marks longer than this are counted into place, so that no input makes the sort quadratic. */
const uint32_t kShortRun_ = 32;

/* Stable counting sort of one run of non-starters by combining class. */
bool SortLongRun_(S_* s, uint32_t first, uint32_t last)
{
    const uint32_t n = last - first;
    int32_t* sorted = (int32_t*)ZelAllocatorAllocate(s->allocator, (size_t)n * sizeof(int32_t));
    if (sorted == NULL)
        return false;
    uint32_t start[257] = {0};
    for (uint32_t i = first; i < last; ++i)
        ++start[ZelUnicodeGetCombiningClass(s->data[i]) + 1];
    for (uint32_t c = 1; c < 257; ++c)
        start[c] += start[c - 1];
    for (uint32_t i = first; i < last; ++i)
        sorted[start[ZelUnicodeGetCombiningClass(s->data[i])]++] = s->data[i];
    for (uint32_t i = 0; i < n; ++i)
        s->data[first + i] = sorted[i];
    ZelAllocatorDeallocate(s->allocator, sorted, (size_t)n * sizeof(int32_t));
    return true;
}

/* Orders each run of non-starters by combining class, keeping equal classes in their order: the
   order that swapping adjacent out-of-order pairs gives. */
bool SortCanonically_(S_* s)
{
    int32_t* d = s->data;
    uint32_t i = 0;
    while (i < s->size)
    {
        if (ZelUnicodeGetCombiningClass(d[i]) == 0)
        {
            ++i;
            continue;
        }
        uint32_t first = i;
        while (i < s->size && ZelUnicodeGetCombiningClass(d[i]) != 0)
            ++i;
        if (i - first > kShortRun_)
        {
            if (!SortLongRun_(s, first, i))
                return false;
            continue;
        }
        for (uint32_t k = first + 1; k < i; ++k)
        {
            int32_t cp = d[k];
            uint32_t cc = ZelUnicodeGetCombiningClass(cp);
            uint32_t j = k;
            while (j > first && ZelUnicodeGetCombiningClass(d[j - 1]) > cc)
            {
                d[j] = d[j - 1];
                --j;
            }
            d[j] = cp;
        }
    }
    return true;
}

ZelBool Decompose_(S_* out, const S_* in)
{
    if (!Reserve_(out, in->size < UINT32_MAX / 2 ? in->size + in->size / 2 + 16 : in->size))
        return ZEL_FALSE;
    const int32_t* text = ZelUtf32StringCStr(in);
    for (uint32_t i = 0; i < in->size; ++i)
    {
        /* Nothing below U+00C0 decomposes. */
        if ((uint32_t)text[i] < 0xC0 ? !Push_(out, text[i]) : !PushDecomposed_(out, text[i]))
            return ZEL_FALSE;
    }
    return SortCanonically_(out) ? ZEL_TRUE : ZEL_FALSE;
}

/* Canonical composition in place over decomposed, canonically ordered text. */
void Compose_(S_* s)
{
    int32_t* d = s->data;
    uint32_t n = s->size;
    uint32_t starter = 0;
    while (starter < n && ZelUnicodeGetCombiningClass(d[starter]) != 0)
        ++starter;
    if (starter >= n)
        return;
    /* In canonical order the last kept mark since the starter has the highest class among them,
       so it alone decides whether the next one is blocked; -1 when none lies between. */
    int32_t lastClass = -1;
    uint32_t write = starter + 1;
    for (uint32_t read = starter + 1; read < n; ++read)
    {
        int32_t cp = d[read];
        int32_t cc = (int32_t)ZelUnicodeGetCombiningClass(cp);
        if (lastClass < 0 || lastClass < cc)
        {
            int32_t composite = ZelUnicodeComposeHangul(d[starter], cp);
            if (composite == 0)
                composite = ZelUnicodeComposePair(d[starter], cp);
            if (composite != 0)
            {
                d[starter] = composite;
                continue;
            }
        }
        if (cc == 0)
        {
            starter = write;
            lastClass = -1;
        }
        else
        {
            lastClass = cc;
        }
        d[write++] = cp;
    }
    ZelUtf32StringErase(s, write, n - write);
}

/* What the digit and middle-dot rules ask of the whole string, found on first need, so that a
   string of many such code points is still checked in one pass. */
struct WholeString_
{
    const int32_t* text;
    uint32_t n;
    int arabicIndic = -1; /* -1 not looked at yet */
    int extendedArabicIndic = -1;
    int kana = -1;

    bool Has(int* flag, bool (*match)(int32_t))
    {
        if (*flag < 0)
        {
            *flag = 0;
            for (uint32_t i = 0; i < n && *flag == 0; ++i)
                *flag = match(text[i]) ? 1 : 0;
        }
        return *flag != 0;
    }
};

bool IsArabicIndicDigit_(int32_t cp)
{
    return cp >= 0x0660 && cp <= 0x0669;
}

bool IsExtendedArabicIndicDigit_(int32_t cp)
{
    return cp >= 0x06F0 && cp <= 0x06F9;
}

bool IsKana_(int32_t cp)
{
    uint32_t script = ZelUnicodeGetScript(cp);
    return script == ZEL_UNICODE_SCRIPT_HIRAGANA || script == ZEL_UNICODE_SCRIPT_KATAKANA ||
           script == ZEL_UNICODE_SCRIPT_HAN;
}

/* From position i stepping by `step`: transparent code points, then one of the two wanted types. */
bool JoiningRun_(const int32_t* text, uint32_t n, int64_t i, int step, uint32_t want, uint32_t wantToo)
{
    for (; i >= 0 && i < (int64_t)n; i += step)
    {
        int32_t cp = text[i];
        if ((uint32_t)cp >= kJoiningTypeBound_)
            return false;
        uint32_t type = ZelUnicodeGetJoiningType(cp);
        if (type == ZEL_UNICODE_JOINING_T)
            continue;
        return type == want || type == wantToo;
    }
    return false;
}

bool ContextHolds_(WholeString_* whole, uint32_t i)
{
    const int32_t* text = whole->text;
    const uint32_t n = whole->n;
    const int32_t cp = text[i];
    const int32_t before = i > 0 ? text[i - 1] : 0xFFFF;
    const int32_t after = i + 1 < n ? text[i + 1] : 0xFFFF;
    const uint32_t kVirama = 9;
    if (cp == 0x00B7)
        return before == 0x006C && after == 0x006C;
    if (cp == 0x0375)
        return ZelUnicodeGetScript(after) == ZEL_UNICODE_SCRIPT_GREEK;
    if (cp == 0x05F3 || cp == 0x05F4)
        return ZelUnicodeGetScript(before) == ZEL_UNICODE_SCRIPT_HEBREW;
    if (IsArabicIndicDigit_(cp))
        return !whole->Has(&whole->extendedArabicIndic, IsExtendedArabicIndicDigit_);
    if (IsExtendedArabicIndicDigit_(cp))
        return !whole->Has(&whole->arabicIndic, IsArabicIndicDigit_);
    if (cp == 0x200C)
    {
        if (ZelUnicodeGetCombiningClass(before) == kVirama)
            return true;
        return i > 0 && JoiningRun_(text, n, (int64_t)i - 1, -1, ZEL_UNICODE_JOINING_L, ZEL_UNICODE_JOINING_D) &&
               JoiningRun_(text, n, (int64_t)i + 1, 1, ZEL_UNICODE_JOINING_R, ZEL_UNICODE_JOINING_D);
    }
    if (cp == 0x200D)
        return ZelUnicodeGetCombiningClass(before) == kVirama;
    if (cp == 0x30FB)
        return whole->Has(&whole->kana, IsKana_);
    return false;
}

ZelBool CheckClass_(const S_* s, const ZelBitVector* refused, bool freeform)
{
    const int32_t* text = ZelUtf32StringCStr(s);
    WholeString_ whole{text, s->size};
    for (uint32_t i = 0; i < s->size; ++i)
    {
        if (refused != NULL && ZelBitVectorIsSet(refused, i))
            return ZEL_FALSE;
        switch (ZelPrecisGetProperty(text[i]))
        {
        case ZEL_PRECIS_PVALID:
            break;
        case ZEL_PRECIS_FREE_PVAL:
            if (!freeform)
                return ZEL_FALSE;
            break;
        case ZEL_PRECIS_CONTEXTUAL:
            if (!ContextHolds_(&whole, i))
                return ZEL_FALSE;
            break;
        default:
            return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}

} // namespace

/* Single lookups */

const int32_t* ZelUnicodeGetCaseMapping(int32_t codePoint)
{
    uint16_t offset = Lookup_(kCaseMapIndex_, kCaseMapBlocks_, kCaseMapBound_, codePoint);
    return offset != 0 ? kCaseMapPool_ + offset : NULL;
}

const int32_t* ZelUnicodeGetCanonicalDecomposition(int32_t codePoint)
{
    uint16_t offset = Lookup_(kDecompositionIndex_, kDecompositionBlocks_, kDecompositionBound_, codePoint);
    return offset != 0 ? kDecompositionPool_ + offset : NULL;
}

uint32_t ZelUnicodeGetCombiningClass(int32_t codePoint)
{
    return Lookup_(kCombiningClassIndex_, kCombiningClassBlocks_, kCombiningClassBound_, codePoint);
}

uint32_t ZelUnicodeGetNfcQuickCheck(int32_t codePoint)
{
    return Packed_<2>(kNfcQuickCheckIndex_, kNfcQuickCheckBlocks_, kNfcQuickCheckBound_, codePoint);
}

int32_t ZelUnicodeGetCompositionIndex(int32_t codePoint)
{
    return Lookup_(kCompositionIndexIndex_, kCompositionIndexBlocks_, kCompositionIndexBound_, codePoint);
}

int32_t ZelUnicodeComposePair(int32_t first, int32_t second)
{
    int32_t row = ZelUnicodeGetCompositionIndex(first);
    int32_t column = ZelUnicodeGetCompositionIndex(second);
    if (row <= 0 || column >= 0)
        return 0;
    return kCompositionRows_[(uint32_t)(row - 1) * kCompositionColumns_ + (uint32_t)(-column - 1)];
}

uint32_t ZelUnicodeGetHangulSyllableType(int32_t codePoint)
{
    uint32_t index = SyllableIndex_(codePoint);
    if (index >= (uint32_t)kSCount_)
        return ZEL_UNICODE_HANGUL_NONE;
    return index % kTCount_ == 0 ? ZEL_UNICODE_HANGUL_LV : ZEL_UNICODE_HANGUL_LVT;
}

uint32_t ZelUnicodeDecomposeHangul(int32_t syllable, int32_t* output)
{
    uint32_t index32 = SyllableIndex_(syllable);
    if (index32 >= (uint32_t)kSCount_)
    {
        output[0] = 0;
        return 0;
    }
    int32_t index = (int32_t)index32;
    uint32_t n = 0;
    output[n++] = kLBase_ + index / kNCount_;
    output[n++] = kVBase_ + (index % kNCount_) / kTCount_;
    if (index % kTCount_ != 0)
        output[n++] = kTBase_ + index % kTCount_;
    output[n] = 0;
    return n;
}

int32_t ZelUnicodeComposeHangul(int32_t first, int32_t second)
{
    if (first >= kLBase_ && first < kLBase_ + kLCount_ && second >= kVBase_ && second < kVBase_ + kVCount_)
        return kSBase_ + ((first - kLBase_) * kVCount_ + (second - kVBase_)) * kTCount_;
    /* Trailing consonants end at U+11C2: U+11C3 would step into the next leading consonant's row. */
    if (ZelUnicodeGetHangulSyllableType(first) == ZEL_UNICODE_HANGUL_LV && second > kTBase_ &&
        second < kTBase_ + kTCount_)
        return first + (second - kTBase_);
    return 0;
}

ZelBool ZelPrecisIsSpace(int32_t codePoint)
{
    return Packed_<1>(kSpaceIndex_, kSpaceBlocks_, kSpaceBound_, codePoint) != 0 ? ZEL_TRUE : ZEL_FALSE;
}

uint32_t ZelPrecisGetProperty(int32_t codePoint)
{
    return Packed_<2>(kPrecisIndex_, kPrecisBlocks_, kPrecisBound_, codePoint);
}

uint32_t ZelUnicodeGetScript(int32_t codePoint)
{
    return Lookup_(kScriptIndex_, kScriptBlocks_, kScriptBound_, codePoint);
}

uint32_t ZelUnicodeGetJoiningType(int32_t codePoint)
{
    return Packed_<3>(kJoiningTypeIndex_, kJoiningTypeBlocks_, kJoiningTypeBound_, codePoint);
}

const char* ZelUnicodeGetVersion(void)
{
    return kUnicodeVersion_;
}

/* String operations */

uint32_t ZelUnicodeNfcQuickCheck(const S_* s)
{
    const int32_t* text = ZelUtf32StringCStr(s);
    uint32_t result = ZEL_UNICODE_NFC_YES;
    uint32_t lastClass = 0;
    for (uint32_t i = 0; i < s->size; ++i)
    {
        int32_t cp = text[i];
        /* Nothing below U+0300 combines or needs a second look, and no precomposed syllable. */
        if ((uint32_t)cp < 0x300 || SyllableIndex_(cp) < (uint32_t)kSCount_)
        {
            lastClass = 0;
            continue;
        }
        uint32_t cc = ZelUnicodeGetCombiningClass(cp);
        if (cc != 0 && cc < lastClass)
            return ZEL_UNICODE_NFC_NO;
        uint32_t check = ZelUnicodeGetNfcQuickCheck(cp);
        if (check == ZEL_UNICODE_NFC_NO)
            return ZEL_UNICODE_NFC_NO;
        if (check == ZEL_UNICODE_NFC_MAYBE)
            result = ZEL_UNICODE_NFC_MAYBE;
        lastClass = cc;
    }
    return result;
}

ZelBool ZelUnicodeCaseMap(S_* out, const S_* in)
{
    return Run_(out, in, [](S_* o, const S_* i) -> ZelBool {
        if (!Reserve_(o, i->size))
            return ZEL_FALSE;
        const int32_t* text = ZelUtf32StringCStr(i);
        for (uint32_t k = 0; k < i->size; ++k)
        {
            const int32_t* mapped = ZelUnicodeGetCaseMapping(text[k]);
            if (mapped != NULL ? ZelUtf32StringAppendCStr(o, mapped) == NULL
                               : ZelUtf32StringAppendChar(o, text[k]) == NULL)
                return ZEL_FALSE;
        }
        return ZEL_TRUE;
    });
}

ZelBool ZelUnicodeDecomposeCanonical(S_* out, const S_* in)
{
    return Run_(out, in, Decompose_);
}

ZelBool ZelUnicodeNormalizeNfc(S_* out, const S_* in)
{
    if (ZelUnicodeNfcQuickCheck(in) == ZEL_UNICODE_NFC_YES)
    {
        if (out == in || ZelUtf32StringAssign(out, in) != NULL)
            return ZEL_TRUE;
        Empty_(out);
        return ZEL_FALSE;
    }
    return Run_(out, in, [](S_* o, const S_* i) -> ZelBool {
        if (!Decompose_(o, i))
            return ZEL_FALSE;
        Compose_(o);
        return ZEL_TRUE;
    });
}

ZelBool ZelPrecisMapSpaces(S_* out, const S_* in)
{
    if (out != in && ZelUtf32StringAssign(out, in) == NULL)
    {
        Empty_(out);
        return ZEL_FALSE;
    }
    /* One code point for one: the string's own block can be rewritten in place. */
    for (uint32_t i = 0; i < out->size; ++i)
        if (ZelPrecisIsSpace(out->data[i]))
            out->data[i] = 0x20;
    return ZEL_TRUE;
}

ZelBool ZelPrecisCheckIdentifierClass(const S_* s, const ZelBitVector* refused)
{
    return CheckClass_(s, refused, false);
}

ZelBool ZelPrecisCheckFreeformClass(const S_* s, const ZelBitVector* refused)
{
    return CheckClass_(s, refused, true);
}
