#include "codecs/H264/ZelH264Cabac.h"

#include "codecs/H264/ZelH264Cavlc.h"
#include "codecs/H264/ZelH264DecSliceCtx.h"
#include "codecs/H264/ZelH264DecSyntax.h"
#include "codecs/H264/ZelH264Decoder.h"

#include <stddef.h>
#include <string.h>

#include <type_traits>

const uint8_t ZelCabacRangeTabLps[64][4] = {
    {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205},
    {116, 142, 169, 195}, {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166},
    {95, 116, 137, 158},  {90, 110, 130, 150},  {85, 104, 123, 142},  {81, 99, 117, 135},
    {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},   {66, 80, 95, 110},
    {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
    {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},
    {41, 50, 59, 69},     {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},
    {33, 41, 48, 56},     {32, 39, 46, 53},     {30, 37, 43, 50},     {29, 35, 41, 48},
    {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},     {23, 28, 33, 39},
    {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
    {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},
    {14, 18, 21, 24},     {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},
    {12, 14, 17, 20},     {11, 14, 16, 19},     {11, 13, 15, 18},     {10, 12, 15, 17},
    {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},      {8, 10, 12, 14},
    {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
    {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2},
};
const uint8_t ZelCabacTransIdxLps[64] = {0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12,
                                         13, 13, 15, 15, 16, 16, 18, 18, 19, 19, 21, 21, 22, 22, 23, 24,
                                         24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30, 31, 32, 32, 33,
                                         33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63};

const uint8_t ZelCabac8x8CtxInc[2][64] = {
    {0, 1, 2, 3,  4,  5,  5,  4, 4, 3,  3,  4, 4,  4,  5,  5,  4,  4,  4,  4, 3,  3,
     6, 7, 7, 7,  8,  9,  10, 9, 8, 7,  7,  6, 11, 12, 13, 11, 6,  7,  8,  9, 14, 10,
     9, 8, 6, 11, 12, 13, 11, 6, 9, 14, 10, 9, 11, 12, 13, 11, 14, 10, 12, 12},
    {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
     3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8, 8}};

namespace
{

/* Doublings that take a codIRange to 256 or more: the standard's table below 64, one or two doublings
   up to 255 and none from 256, so that renormalising needs no branch. */
struct Doublings_
{
    uint8_t n[512];
    constexpr Doublings_() : n()
    {
        for (uint32_t r = 0; r < 512; ++r)
        {
            uint32_t k = 0;
            for (uint32_t v = r < 2 ? 1 : r; v < 256; v <<= 1)
                ++k;
            n[r] = uint8_t(r < 2 ? 8 : k);
        }
    }
};
constexpr Doublings_ kDoublings_;

/* Whether both bytes a read of up to 8 bits touches lie in the buffer. */
inline bool TwoBytesIn_(const ZelBitstream* bs)
{
    const uint32_t p = bs->bytePos;
    return p + 1 < bs->capacity && p + 1 >= p;
}

inline uint32_t ReadFewInBuffer_(ZelBitstream* bs, uint32_t n)
{
    const uint32_t p = bs->bytePos;
    const uint32_t two = (uint32_t(bs->data[p]) << 8) | bs->data[p + 1];
    const uint32_t value = (two >> (16 - uint32_t(bs->bitOffset) - n)) & ((1u << n) - 1);
    bs->bitPos += n;
    bs->bytePos = bs->bitPos >> 3;
    bs->bitOffset = int32_t(bs->bitPos & 7);
    return value;
}

/* Up to 8 bits for the engine: from two bytes in place while they lie in the buffer, which is
   nearly always, so that each bin costs no call; the general reader near the end. */
inline uint32_t ReadFew_(ZelBitstream* bs, uint32_t n)
{
    if (!TwoBytesIn_(bs))
        return ZelBitstreamReadBits(bs, n);
    return ReadFewInBuffer_(bs, n);
}

/* The engine's bits straight from the bitstream, for the single bins of the slice loop. */
struct DirectBits_
{
    ZelBitstream* bs;
    explicit DirectBits_(ZelBitstream* b) : bs(b) {}
    uint32_t Take(uint32_t n) { return n == 0 ? 0 : ReadFew_(bs, n); }
    bool PastEnd() const { return bs->bytePos > bs->size; }
};

/* DirectBits_ once the caller has seen TwoBytesIn_: no call on the way, so that the single bins of the
   slice loop need no saved registers. */
struct InBufferBits_
{
    ZelBitstream* bs;
    explicit InBufferBits_(ZelBitstream* b) : bs(b) {}
    uint32_t Take(uint32_t n) { return n == 0 ? 0 : ReadFewInBuffer_(bs, n); }
    bool PastEnd() const { return bs->bytePos > bs->size; }
};

/* The engine's bits from a window of the next 57 to 64, held in a register while a reader decodes its
   element's bins: the bitstream record is written once, with the exact position, when the reader ends. */
struct WindowBits_ : ZelH264BitCursor
{
    using ZelH264BitCursor::ZelH264BitCursor;

    /* n is 0..8. */
    uint32_t Take(uint32_t n)
    {
        const uint32_t value = uint32_t((window >> 1) >> (63 - n));
        window <<= n;
        avail -= n;
        bitPos += n;
        if (avail < 8)
            Load();
        return value;
    }
    bool PastEnd() const { return (bitPos >> 3) > bs->size; }
};

/* What a bin does to a context, by the context's byte (valMPS * 128 + pStateIdx): the bytes after an
   MPS and after an LPS, in that order so that the bin's outcome indexes them, and the LPS ranges by
   (codIRange >> 6) & 3. The ranges sit at bytes 4..7, so that a codIRange of 256 or more finds its
   range at byte codIRange >> 6 with no mask. States above 63 behave as their low six bits, so that any
   byte is safe to look up. */
struct Transition_
{
    uint8_t after[2]; /* MPS, LPS */
    uint8_t unused[2];
    uint8_t lps[4];

    /* codIRange is 256..510 */
    uint32_t LpsOfNormalRange(uint32_t range) const
    {
        return reinterpret_cast<const uint8_t*>(this)[range >> 6];
    }
};
static_assert(sizeof(Transition_) == 8 && offsetof(Transition_, lps) == 4, "ranges at bytes 4..7");

/* With the doublings beside them, so that one base register serves a bin's lookups. */
struct Transitions_
{
    Transition_ t[256];
    Doublings_ doublings;
    Transitions_()
    {
        for (uint32_t index = 0; index < 256; ++index)
        {
            const uint32_t state = index & 63, mps = index >> 7;
            Transition_& x = t[index];
            memcpy(x.lps, ZelCabacRangeTabLps[state], 4);
            x.after[0] = uint8_t(mps << 7 | (state < 62 ? state + 1 : 62));
            x.after[1] = uint8_t((state == 0 ? 1 - mps : mps) << 7 | ZelCabacTransIdxLps[state]);
            x.unused[0] = x.unused[1] = 0;
        }
    }
};
const Transitions_ kTransitions_;

inline uint32_t CtxByte_(const ZelCabacCtx* context)
{
    uint8_t b;
    memcpy(&b, context, 1);
    return b;
}

inline void SetCtxByte_(ZelCabacCtx* context, uint8_t b)
{
    memcpy(context, &b, 1);
}

/* The engine's range and offset in registers over one source of bits; the record gets them back at the
   end. */
template <class Bits>
struct Engine_
{
    ZelCabacEngine* e;
    Bits bits;
    uint32_t range;
    uint32_t offset;

    Engine_(ZelCabacEngine* engine, ZelBitstream* bs)
        : e(engine), bits(bs), range(engine->codIRange), offset(engine->codIOffset)
    {
    }
    ~Engine_()
    {
        e->codIRange = uint16_t(range);
        e->codIOffset = uint16_t(offset);
    }
    Engine_(const Engine_&) = delete;
    Engine_& operator=(const Engine_&) = delete;

    void Renormalize()
    {
        const uint32_t n = kDoublings_.n[range & 0x1FF];
        range <<= n;
        offset = ((offset << n) | bits.Take(n)) & 0xFFFF;
    }
    /* Without branches on the bin: which of MPS and LPS came out is as good as random. */
    __attribute__((always_inline)) uint32_t Decision(ZelCabacCtx* context)
    {
        const uint32_t index = CtxByte_(context);
        const Transition_& t = kTransitions_.t[index];
        const uint32_t lps = t.lps[(range >> 6) & 3];
        const uint32_t mpsRange = (range - lps) & 0xFFFF;
        const uint32_t isLps = offset >= mpsRange ? 1 : 0;
        offset -= isLps ? mpsRange : 0;
        range = isLps ? lps : mpsRange;
        SetCtxByte_(context, t.after[isLps]);
        Renormalize();
        return (index >> 7) ^ isLps;
    }
    uint32_t Terminate()
    {
        range = (range - 2) & 0xFFFF;
        if (offset >= range)
            return 1;
        Renormalize();
        return 0;
    }
    uint32_t Bypass()
    {
        offset = ((offset << 1) | bits.Take(1)) & 0xFFFF;
        if (offset >= range)
        {
            offset -= range;
            return 1;
        }
        return 0;
    }
    /* Unary loops stop once the reader has passed the end of the RBSP, so garbage cannot run forever. */
    bool PastEnd() const { return bits.PastEnd(); }
};

using Cached_ = Engine_<WindowBits_>;

/* The engine with codIOffset kept above the bits it will shift in next, in one 64-bit value: a
   renormalisation only lowers the count of those bits, and the bitstream is touched once for 32 bits.
   It holds for codIOffset below codIRange, as every valid stream keeps it; the callers take Cached_
   otherwise, so that a corrupt stream is read exactly as before. A plain value, so that a loop can work
   on a copy in locals (see Residual_); where the bits come from is read only to refill, and stays in
   memory, so that the loops keep their registers. */
struct BinSource_
{
    ZelBitstream* bs;
    uint32_t loadedTo; /* bit position after the last bit in value */
};

struct ScaledBins_
{
    uint64_t value; /* codIOffset << held | the next held bits */
    uint32_t held;  /* 16..48 between bins */
    uint32_t range;
    BinSource_* source;

    __attribute__((always_inline)) void Refill()
    {
        if (__builtin_expect(held < 16, 0))
        {
            value = (value << 32) | (ZelH264BitWindow(source->bs, source->loadedTo) >> 32);
            held += 32;
            source->loadedTo += 32;
        }
    }
    __attribute__((always_inline)) uint32_t Decision(ZelCabacCtx* context)
    {
        const uint32_t index = CtxByte_(context);
        const Transition_& t = kTransitions_.t[index];
        /* Every bin here leaves codIRange at 256 or more; only a terminating 1 leaves less, and it ends
           the reader with codIOffset at or above codIRange, which takes the next reader to Cached_. */
        const uint32_t lps = t.LpsOfNormalRange(range);
        const uint32_t mpsRange = range - lps;
        const uint64_t scaled = uint64_t(mpsRange) << held;
        const bool isLps = value >= scaled;
        value -= isLps ? scaled : 0;
        range = isLps ? lps : mpsRange;
        SetCtxByte_(context, t.after[isLps ? 1 : 0]);
        /* The bin is made before the refill's branch, so that the values it comes from need not stay
           alive across it (the compiler would otherwise work it out again after the join). */
        uint32_t bin = (index >> 7) ^ (isLps ? 1u : 0u);
        __asm__("" : "+r"(bin));
        const uint32_t n = kTransitions_.doublings.n[range];
        range <<= n;
        held -= n;
        Refill();
        return bin;
    }
    __attribute__((always_inline)) uint32_t Bypass()
    {
        --held;
        const uint64_t scaled = uint64_t(range) << held;
        const uint32_t one = value >= scaled ? 1 : 0;
        value -= one ? scaled : 0;
        Refill();
        return one;
    }
    uint32_t Terminate()
    {
        range -= 2;
        if (value >= uint64_t(range) << held)
            return 1;
        const uint32_t n = kDoublings_.n[range];
        range <<= n;
        held -= n;
        Refill();
        return 0;
    }
    bool PastEnd() const { return ((source->loadedTo - held) >> 3) > source->bs->size; }
};

/* ScaledBins_ loaded from the engine record and its bitstream, and written back to them at the end. */
struct Scaled_
{
    ZelCabacEngine* e;
    BinSource_ source;
    ScaledBins_ bins;

    Scaled_(ZelCabacEngine* engine, ZelBitstream* b) : e(engine)
    {
        source.bs = b;
        source.loadedTo = b->bitPos + 48;
        bins.held = 48;
        bins.range = engine->codIRange;
        bins.value = (uint64_t(engine->codIOffset) << 48) | (ZelH264BitWindow(b, b->bitPos) >> 16);
        bins.source = &source;
    }
    ~Scaled_()
    {
        e->codIRange = uint16_t(bins.range);
        e->codIOffset = uint16_t(bins.value >> bins.held);
        const uint32_t bitPos = source.loadedTo - bins.held;
        source.bs->bitPos = bitPos;
        source.bs->bytePos = bitPos >> 3;
        source.bs->bitOffset = int32_t(bitPos & 7);
    }
    Scaled_(const Scaled_&) = delete;
    Scaled_& operator=(const Scaled_&) = delete;

    static bool Valid(const ZelCabacEngine* engine) { return engine->codIOffset < engine->codIRange; }
};

/* An element read through Scaled_, or through Cached_ from a state no valid stream reaches. */
template <class F>
__attribute__((always_inline)) inline auto WithEngine_(ZelCabacEngine* e, ZelBitstream* bs, F&& read)
{
    if (__builtin_expect(Scaled_::Valid(e), 1))
    {
        Scaled_ x(e, bs);
        return read(x.bins);
    }
    Cached_ x(e, bs);
    return read(x);
}

/* read on a copy of ScaledBins_ in locals, which the compiler keeps in registers: through the
   reference the engine goes back to memory after every bin, which costs readers of many bins more
   than the copy. */
template <class X, class F>
__attribute__((always_inline)) inline auto OnLocalCopy_(X& x, F&& read)
{
    if constexpr (std::is_same_v<X, ScaledBins_>)
    {
        ScaledBins_ local = x;
        const auto result = read(local);
        x = local;
        return result;
    }
    else
        return read(x);
}

template <class X>
inline uint32_t Bin_(X& x, ZelCabacCtx* contexts, uint32_t inc)
{
    return x.Decision(&contexts[inc]);
}

/* Unary bins: the first with its own ctxIdxInc, the second with second, the rest with later; stops at
   a 0 bin, past limit or past the end of the RBSP. */
template <class X>
__attribute__((always_inline)) inline uint32_t Unary_(X& x, ZelCabacCtx* c, uint32_t first, uint32_t second,
                                                      uint32_t later, uint32_t limit)
{
    if (Bin_(x, c, first) == 0)
        return 0;
    uint32_t value = 1;
    for (uint32_t inc = second; Bin_(x, c, inc) == 1; inc = later)
        if (++value > limit || x.PastEnd())
            break;
    return value;
}

/* k-th order Exp-Golomb in bypass bins; inline, so that a caller's engine in locals stays there. */
template <class X>
__attribute__((always_inline)) inline uint32_t ExpGolombBypass_(X& x, uint32_t k)
{
    uint32_t value = 0;
    while (x.Bypass() == 1)
    {
        value += 1u << k;
        if (++k > 24 || x.PastEnd())
            break;
    }
    while (k-- > 0)
        value += x.Bypass() << k;
    return value;
}

} // namespace

void ZelCabacDecoderInit(ZelCabacEngine* engine, ZelBitstream* bs)
{
    engine->codIRange = 510;
    engine->codIOffset = uint16_t(ZelBitstreamReadBits(bs, 9));
    engine->reserved = 0;
}

namespace
{

/* Near the end of the buffer, where the general reader takes the bits. */
__attribute__((noinline)) uint32_t DecisionNearEnd_(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* context)
{
    return Engine_<DirectBits_>(e, bs).Decision(context);
}

__attribute__((noinline)) uint32_t TerminateNearEnd_(ZelCabacEngine* e, ZelBitstream* bs)
{
    return Engine_<DirectBits_>(e, bs).Terminate();
}

__attribute__((noinline)) uint32_t BypassNearEnd_(ZelCabacEngine* e, ZelBitstream* bs)
{
    return Engine_<DirectBits_>(e, bs).Bypass();
}

/* The bins that read bits, out of line, so that the ones that do not need no saved registers. */
__attribute__((noinline)) uint32_t DecisionWithBits_(ZelCabacEngine* e, ZelBitstream* bs,
                                                     ZelCabacCtx* context)
{
    if (__builtin_expect(!TwoBytesIn_(bs), 0))
        return DecisionNearEnd_(e, bs, context);
    return Engine_<InBufferBits_>(e, bs).Decision(context);
}

__attribute__((noinline)) uint32_t TerminateWithBits_(ZelCabacEngine* e, ZelBitstream* bs)
{
    if (__builtin_expect(!TwoBytesIn_(bs), 0))
        return TerminateNearEnd_(e, bs);
    return Engine_<InBufferBits_>(e, bs).Terminate();
}

} // namespace

/* A bin renormalises by 8 bits at most, which two bytes hold. An MPS that leaves codIRange at 256 or
   more, the commonest single bin, reads no bits: it is settled before the bitstream is looked at. */
uint32_t ZelCabacDecodeDecision(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* context)
{
    const uint32_t index = CtxByte_(context);
    const Transition_& t = kTransitions_.t[index];
    const uint32_t mpsRange = (e->codIRange - t.lps[(e->codIRange >> 6) & 3]) & 0xFFFF;
    if (e->codIOffset < mpsRange && mpsRange - 256 < 256)
    {
        SetCtxByte_(context, t.after[0]);
        e->codIRange = uint16_t(mpsRange);
        return index >> 7;
    }
    return DecisionWithBits_(e, bs, context);
}

/* end_of_slice_flag is 0 after nearly every macroblock, and then codIRange nearly always stays at 256
   or more: no bits to read. */
uint32_t ZelCabacDecodeTerminate(ZelCabacEngine* e, ZelBitstream* bs)
{
    const uint32_t range = (e->codIRange - 2u) & 0xFFFF;
    if (e->codIOffset < range && range - 256 < 256)
    {
        e->codIRange = uint16_t(range);
        return 0;
    }
    return TerminateWithBits_(e, bs);
}

uint32_t ZelCabacDecodeBypass(ZelCabacEngine* e, ZelBitstream* bs)
{
    if (__builtin_expect(!TwoBytesIn_(bs), 0))
        return BypassNearEnd_(e, bs);
    return Engine_<InBufferBits_>(e, bs).Bypass();
}

void ZelCabacDecoderFinish(void) {}

namespace
{

template <class X>
uint32_t MbTypeI_(X& x, ZelCabacCtx* c, uint32_t ctxIdxInc)
{
    /* c is the base of the bins after the first: ctxIdx 3 in I slices (first bin 3 + inc, then 6..10),
       17 as the suffix in P slices (first bin 17, then 18..20). */
    const bool prefixForm = ctxIdxInc == 0xFF;
    if (Bin_(x, c, prefixForm ? 0 : ctxIdxInc) == 0)
        return 0;
    if (x.Terminate() == 1)
        return 25;
    const uint32_t luma = Bin_(x, c, prefixForm ? 1 : 3);
    uint32_t chroma = Bin_(x, c, prefixForm ? 2 : 4);
    if (chroma != 0)
        chroma = 1 + Bin_(x, c, prefixForm ? 2 : 5);
    const uint32_t mode0 = Bin_(x, c, prefixForm ? 3 : 6);
    const uint32_t mode1 = Bin_(x, c, prefixForm ? 3 : 7);
    return 1 + 2 * mode0 + mode1 + 4 * chroma + 12 * luma;
}

template <class X>
uint32_t MbTypeP_(X& x, ZelCabacCtx* c)
{
    if (Bin_(x, c, 0) == 1)
        return 5 + MbTypeI_(x, c + 3, 0xFF);
    if (Bin_(x, c, 1) == 0)
        return Bin_(x, c, 2) == 0 ? 0 : 3;
    return Bin_(x, c, 3) == 0 ? 2 : 1;
}

template <class X>
uint32_t SubMbTypeP_(X& x, ZelCabacCtx* c)
{
    if (Bin_(x, c, 0) == 1)
        return 0;
    if (Bin_(x, c, 1) == 0)
        return 1;
    return Bin_(x, c, 2) == 1 ? 2 : 3;
}

template <class X>
uint32_t CbpLuma_(X& x, ZelCabacCtx* c, const uint8_t* condA, const uint8_t* condB)
{
    const uint32_t b0 = Bin_(x, c, condA[0] + 2u * condB[0]);
    const uint32_t b1 = Bin_(x, c, (1 - b0) + 2u * condB[1]);
    const uint32_t b2 = Bin_(x, c, condA[1] + 2u * (1 - b0));
    const uint32_t b3 = Bin_(x, c, (1 - b2) + 2u * (1 - b1));
    return b0 | (b1 << 1) | (b2 << 2) | (b3 << 3);
}

template <class X>
uint32_t CbpChroma_(X& x, ZelCabacCtx* c, uint32_t ctxIdxIncBin0, uint32_t ctxIdxIncBin1)
{
    if (Bin_(x, c, ctxIdxIncBin0) == 0)
        return 0;
    return 1 + Bin_(x, c, ctxIdxIncBin1);
}

template <class X>
int32_t MbQpDelta_(X& x, ZelCabacCtx* c, uint32_t ctxIdxInc)
{
    const uint32_t k = Unary_(x, c, ctxIdxInc, 2, 3, 104);
    return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
}

template <class X>
uint32_t RemIntraPredMode_(X& x, ZelCabacCtx* c)
{
    uint32_t mode = 0;
    for (uint32_t i = 0; i < 3; ++i)
        mode |= Bin_(x, c, 0) << i;
    return mode;
}

template <class X>
uint32_t IntraChromaPredMode_(X& x, ZelCabacCtx* c, uint32_t ctxIdxInc)
{
    if (Bin_(x, c, ctxIdxInc) == 0)
        return 0;
    if (Bin_(x, c, 3) == 0)
        return 1;
    return Bin_(x, c, 3) == 0 ? 2 : 3;
}

template <class X>
uint32_t RefIdx_(X& x, ZelCabacCtx* c, uint32_t ctxIdxInc)
{
    return Unary_(x, c, ctxIdxInc, 4, 5, 32);
}

template <class X>
__attribute__((always_inline)) inline int32_t Mvd_(X& x, ZelCabacCtx* c, uint32_t ctxIdxInc)
{
    if (Bin_(x, c, ctxIdxInc) == 0)
        return 0;
    uint32_t value = 1;
    constexpr uint8_t kInc[8] = {3, 4, 5, 6, 6, 6, 6, 6};
    while (value < 9 && Bin_(x, c, kInc[value - 1]) == 1)
        ++value;
    if (value >= 9)
        value += ExpGolombBypass_(x, 3);
    return x.Bypass() ? -int32_t(value) : int32_t(value);
}

} // namespace

uint32_t ZelCabacReadMbTypeI_(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* c, uint32_t ctxIdxInc)
{
    return WithEngine_(e, bs, [&](auto& x) { return MbTypeI_(x, c, ctxIdxInc); });
}

uint32_t ZelCabacReadMbTypeP_(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* c)
{
    return WithEngine_(e, bs, [&](auto& x) { return MbTypeP_(x, c); });
}

uint32_t ZelCabacReadSubMbTypeP_(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* c)
{
    return WithEngine_(e, bs, [&](auto& x) { return SubMbTypeP_(x, c); });
}

uint32_t ZelCabacReadCbpLuma_(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* c, const uint8_t* condA,
                              const uint8_t* condB)
{
    return WithEngine_(e, bs, [&](auto& x) { return CbpLuma_(x, c, condA, condB); });
}

uint32_t ZelCabacReadCbpChroma_(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* c, uint32_t ctxIdxIncBin0,
                                uint32_t ctxIdxIncBin1)
{
    return WithEngine_(e, bs, [&](auto& x) { return CbpChroma_(x, c, ctxIdxIncBin0, ctxIdxIncBin1); });
}

int32_t ZelCabacReadMbQpDelta_(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* c, uint32_t ctxIdxInc)
{
    return WithEngine_(e, bs,
                       [&](auto& x)
                       { return OnLocalCopy_(x, [&](auto& y) { return MbQpDelta_(y, c, ctxIdxInc); }); });
}

uint32_t ZelCabacReadRemIntraPredMode_(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* c)
{
    return WithEngine_(e, bs, [&](auto& x) { return RemIntraPredMode_(x, c); });
}

uint32_t ZelCabacReadIntraChromaPredMode_(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* c,
                                          uint32_t ctxIdxInc)
{
    return WithEngine_(e, bs, [&](auto& x) { return IntraChromaPredMode_(x, c, ctxIdxInc); });
}

uint32_t ZelCabacReadRefIdx_(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* c, uint32_t ctxIdxInc)
{
    return WithEngine_(e, bs, [&](auto& x) { return RefIdx_(x, c, ctxIdxInc); });
}

int32_t ZelCabacReadMvd_(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* c, uint32_t ctxIdxInc)
{
    return WithEngine_(e, bs, [&](auto& x) { return Mvd_(x, c, ctxIdxInc); });
}

void ZelCabacReadMvdPair_(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* c, uint32_t ctxIdxIncX,
                          uint32_t ctxIdxIncY, int32_t mvd[2])
{
    WithEngine_(e, bs,
                [&](auto& x)
                {
                    /* Up to some twenty bins: on a copy in locals, which the compiler keeps in registers,
                       where the engine behind the reference went back to memory after every bin. */
                    if constexpr (std::is_same_v<std::remove_reference_t<decltype(x)>, ScaledBins_>)
                    {
                        ScaledBins_ local = x;
                        const int32_t mx = Mvd_(local, c + ZEL_CABAC_CTX_MVD_X, ctxIdxIncX);
                        const int32_t my = Mvd_(local, c + ZEL_CABAC_CTX_MVD_Y, ctxIdxIncY);
                        x = local;
                        mvd[0] = mx;
                        mvd[1] = my;
                    }
                    else
                    {
                        mvd[0] = Mvd_(x, c + ZEL_CABAC_CTX_MVD_X, ctxIdxIncX);
                        mvd[1] = Mvd_(x, c + ZEL_CABAC_CTX_MVD_Y, ctxIdxIncY);
                    }
                });
}

namespace
{

/* Every block kind has its last_significant_coeff_flag contexts at one distance from its
   significant_coeff_flag contexts, so that one base serves both. */
constexpr uint32_t kLastFromSignificant_ = 78;
constexpr bool SameDistance_()
{
    for (uint32_t cat = 0; cat < 6; ++cat)
        if (ZelCabacLastBase[cat] - ZelCabacSignificantBase[cat] != kLastFromSignificant_)
            return false;
    return true;
}
static_assert(SameDistance_(), "the last flags follow the significance flags at one distance");

template <uint32_t kMaxNumCoeff, class X>
__attribute__((always_inline)) inline uint32_t ResidualBins_(X& x, ZelCabacCtx* contexts, uint32_t cat,
                                                             int16_t* dst, uint32_t stride, uint32_t startIdx,
                                                             uint32_t endIdx)
{
    constexpr bool is8x8 = kMaxNumCoeff == 64;
    ZelCabacCtx* level = contexts + ZelCabacLevelBase[cat];
    /* ctxIdxInc of significant_coeff_flag and last_significant_coeff_flag by scan position: 8x8 blocks
       take the frame table; the others count from their first position (AC blocks, which start at 1,
       from 1), so that the contexts are the scan position on from a base. Chroma DC counts up to 2 and
       never reaches 3 here. */
    const uint32_t first = !is8x8 && (cat == 1 || cat == 4) ? 1 : 0;
    ZelCabacCtx* sig = contexts + ZelCabacSignificantBase[cat] - first;
    ZelCabacCtx* last = sig + kLastFromSignificant_;

    uint8_t positions[kMaxNumCoeff];
    uint32_t count = 0;
    uint32_t pos = startIdx;
    for (; pos < endIdx; ++pos)
        if (x.Decision(&sig[is8x8 ? ZelCabac8x8CtxInc[0][pos] : pos]) == 1)
        {
            positions[count++] = uint8_t(pos);
            if (x.Decision(&last[is8x8 ? ZelCabac8x8CtxInc[1][pos] : pos]) == 1)
                break;
        }
    if (pos == endIdx)
        positions[count++] = uint8_t(endIdx);

    const uint8_t* scan =
        is8x8 ? ZelH264Zigzag8x8 : (kMaxNumCoeff == 4 ? ZelH264ChromaDcScan : ZelH264Zigzag4x4);
    constexpr uint32_t scanStride = is8x8 ? 8 : (kMaxNumCoeff == 4 ? 2 : 4);
    /* The level contexts follow the counts of levels of 1 and above 1 so far, which a node of eight
       carries: 0..3 while no level was above 1 (the count of 1s up to 3), then 4..7 (the count above
       1, up to 4). */
    static constexpr uint8_t kFirstInc[8] = {1, 2, 3, 4, 0, 0, 0, 0};
    static constexpr uint8_t kGreaterInc[8] = {5, 5, 5, 5, 6, 7, 8, kMaxNumCoeff == 4 ? 8 : 9};
    static constexpr uint8_t kAfterOne[8] = {1, 2, 3, 3, 4, 5, 6, 7};
    static constexpr uint8_t kAfterGreater[8] = {4, 4, 4, 4, 5, 6, 7, 7};
    uint32_t node = 0;
    for (uint32_t i = count; i-- > 0;)
    {
        uint32_t value = 1;
        if (x.Decision(&level[kFirstInc[node]]) == 1)
        {
            ZelCabacCtx* ctx = &level[kGreaterInc[node]];
            value = 2;
            while (value < 15 && x.Decision(ctx) == 1)
                ++value;
            if (value == 15)
                value += ExpGolombBypass_(x, 0);
            node = kAfterGreater[node];
        }
        else
            node = kAfterOne[node];
        const int32_t signedValue = x.Bypass() ? -int32_t(value) : int32_t(value);
        const uint32_t raster = scan[positions[i]];
        dst[(raster / scanStride) * stride + raster % scanStride] = int16_t(signedValue);
    }
    return count;
}

/* The block's bins run on a copy of the engine in locals: with the engine behind a reference, every
   byte stored on the way (positions, levels) could alias it and would make the compiler reload it. */
template <uint32_t kMaxNumCoeff, class X>
uint32_t Residual_(X& x, ZelCabacCtx* contexts, uint32_t cat, int16_t* dst, uint32_t stride,
                   uint32_t startIdx, uint32_t endIdx)
{
    if constexpr (std::is_same_v<X, ScaledBins_>)
    {
        ScaledBins_ local = x;
        const uint32_t count =
            ResidualBins_<kMaxNumCoeff>(local, contexts, cat, dst, stride, startIdx, endIdx);
        x = local;
        return count;
    }
    else
        return ResidualBins_<kMaxNumCoeff>(x, contexts, cat, dst, stride, startIdx, endIdx);
}

template <class X>
__attribute__((always_inline)) inline uint32_t
BlockBins_(X& x, ZelCabacCtx* contexts, uint32_t cat, uint32_t cbfCtxIdxInc, int16_t* dst, uint32_t stride,
           uint32_t startIdx, uint32_t endIdx, uint32_t maxNumCoeff, uint8_t* coded)
{
    *coded = 1;
    if (maxNumCoeff == 64)
        return Residual_<64>(x, contexts, cat, dst, stride, startIdx, endIdx);
    if (x.Decision(&contexts[ZEL_CABAC_CTX_CODED_BLOCK_FLAG + 4 * cat + cbfCtxIdxInc]) == 0)
    {
        *coded = 0;
        return 0;
    }
    if (maxNumCoeff == 4)
        return Residual_<4>(x, contexts, cat, dst, stride, startIdx, endIdx);
    return Residual_<16>(x, contexts, cat, dst, stride, startIdx, endIdx);
}

/* The coded_block_flag, too, on a copy in locals: most blocks stop there, and through the caller's
   engine in memory each would wait on the stores of the block before. */
template <class X>
uint32_t ResidualBlock_(X& x, ZelCabacCtx* contexts, uint32_t cat, uint32_t cbfCtxIdxInc, int16_t* dst,
                        uint32_t stride, uint32_t startIdx, uint32_t endIdx, uint32_t maxNumCoeff,
                        uint8_t* coded)
{
    if constexpr (std::is_same_v<X, ScaledBins_>)
    {
        ScaledBins_ local = x;
        const uint32_t count =
            BlockBins_(local, contexts, cat, cbfCtxIdxInc, dst, stride, startIdx, endIdx, maxNumCoeff, coded);
        x = local;
        return count;
    }
    else
        return BlockBins_(x, contexts, cat, cbfCtxIdxInc, dst, stride, startIdx, endIdx, maxNumCoeff, coded);
}

/* ScaledBins_ without its source, so that it passes to a call and back in two registers. */
struct PackedBins_
{
    uint64_t value;
    uint64_t rangeHeld; /* held << 32 | range */
};

inline PackedBins_ Pack_(const ScaledBins_& x)
{
    return {x.value, uint64_t(x.held) << 32 | x.range};
}

inline void Unpack_(ScaledBins_& x, PackedBins_ p)
{
    x.value = p.value;
    x.held = uint32_t(p.rangeHeld >> 32);
    x.range = uint32_t(p.rangeHeld);
}

template <uint32_t kMaxNumCoeff>
__attribute__((always_inline)) inline PackedBins_
CodedBlockBins_(PackedBins_ p, BinSource_* source, ZelCabacCtx* contexts, uint32_t cat, int16_t* dst,
                uint32_t stride, uint32_t startIdx, uint32_t endIdx, uint8_t* total)
{
    ScaledBins_ x;
    x.source = source;
    Unpack_(x, p);
    *total = uint8_t(ResidualBins_<kMaxNumCoeff>(x, contexts, cat, dst, stride, startIdx, endIdx));
    return Pack_(x);
}

/* A coded block's bins after its coded_block_flag, out of line; *total receives the count. */
template <uint32_t kMaxNumCoeff>
__attribute__((noinline)) PackedBins_ CodedBlock_(PackedBins_ p, BinSource_* source, ZelCabacCtx* contexts,
                                                  uint32_t cat, int16_t* dst, uint32_t stride,
                                                  uint32_t startIdx, uint32_t endIdx, uint8_t* total)
{
    return CodedBlockBins_<kMaxNumCoeff>(p, source, contexts, cat, dst, stride, startIdx, endIdx, total);
}

/* The same with the held-bit count and the doublings as shift counts in any register: without BMI2
   each variable shift waits on a move into CL, about two instructions a bin. */
template <uint32_t kMaxNumCoeff>
__attribute__((noinline, target("bmi2"))) PackedBins_
CodedBlockBmi2_(PackedBins_ p, BinSource_* source, ZelCabacCtx* contexts, uint32_t cat, int16_t* dst,
                uint32_t stride, uint32_t startIdx, uint32_t endIdx, uint8_t* total)
{
    return CodedBlockBins_<kMaxNumCoeff>(p, source, contexts, cat, dst, stride, startIdx, endIdx, total);
}

/* One block of the macroblock; *coded receives coded_block_flag (1 for 8x8 blocks), *total the count.
   Through ScaledBins_ the coded_block_flag is read in the macroblock loop's registers, and only a coded
   block calls out, with the engine in registers both ways. */
template <uint32_t kMaxNumCoeff, bool kBmi2, class X>
__attribute__((always_inline)) inline void
MbBlock_(X& x, ZelCabacCtx* contexts, uint32_t cat, uint32_t cbfCtxIdxInc, int16_t* dst, uint32_t stride,
         uint32_t startIdx, uint32_t endIdx, uint8_t* coded, uint8_t* total)
{
    if constexpr (std::is_same_v<X, ScaledBins_>)
    {
        if (kMaxNumCoeff != 64 &&
            x.Decision(&contexts[ZEL_CABAC_CTX_CODED_BLOCK_FLAG + 4 * cat + cbfCtxIdxInc]) == 0)
        {
            *coded = 0;
            *total = 0;
            return;
        }
        *coded = 1;
        auto* const read = kBmi2 ? CodedBlockBmi2_<kMaxNumCoeff> : CodedBlock_<kMaxNumCoeff>;
        Unpack_(x, read(Pack_(x), x.source, contexts, cat, dst, stride, startIdx, endIdx, total));
    }
    else
        *total = uint8_t(ResidualBlock_(x, contexts, cat, cbfCtxIdxInc, dst, stride, startIdx, endIdx,
                                        kMaxNumCoeff, coded));
}

constexpr uint8_t kBlockX_[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
constexpr uint8_t kBlockY_[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

/* Inline, so that each form of the macroblock reader compiles it for its own processor. */
template <bool kBmi2, class X>
__attribute__((always_inline)) inline void ResidualMb_(X& x, ZelCabacCtx* contexts,
                                                       const ZelCabacMbResidual& args)
{
    /* A copy in locals: the record behind the reference would be read again after every flag and count
       stored on the way. */
    const ZelCabacMbResidual a = args;
    uint8_t* coded = a.codedBlockFlag;
    uint8_t* totalCoeff = a.totalCoeff;
    memset(coded, 0, 27);
    uint8_t dcTotal;
    if (a.i16 && a.start == 0)
        MbBlock_<16, kBmi2>(x, contexts, 0, a.dcInc[0], a.lumaDc, 4, 0, 15, &coded[24], &dcTotal);
    const uint32_t lumaStart = a.i16 ? (a.start > 1 ? a.start : 1) : a.start;
    for (uint32_t b8 = 0; b8 < 4; ++b8)
    {
        if (!(a.cbpLuma & (1u << b8)))
        {
            memset(&totalCoeff[4 * b8], 0, 4);
            continue;
        }
        if (a.t8)
        {
            int16_t* dst = a.luma + (b8 / 2) * 8 * a.lumaStride + (b8 & 1) * 8;
            uint8_t n;
            MbBlock_<64, kBmi2>(x, contexts, 5, 0, dst, a.lumaStride, 4 * a.start, 4 * a.end + 3,
                                &coded[4 * b8], &n);
            for (uint32_t k = 0; k < 4; ++k)
            {
                const uint32_t b = 4 * b8 + k;
                coded[b] = 1;
                totalCoeff[b] = n;
                a.cbfLuma[kBlockY_[b] + 1][kBlockX_[b] + 1] = 1;
            }
            continue;
        }
        for (uint32_t k = 0; k < 4; ++k)
        {
            const uint32_t b = 4 * b8 + k, bx = kBlockX_[b], by = kBlockY_[b];
            const uint32_t inc = a.cbfLuma[by + 1][bx] + 2u * a.cbfLuma[by][bx + 1];
            MbBlock_<16, kBmi2>(x, contexts, a.i16 ? 1 : 2, inc, a.luma + 4 * by * a.lumaStride + 4 * bx,
                                a.lumaStride, lumaStart, a.end, &coded[b], &totalCoeff[b]);
            a.cbfLuma[by + 1][bx + 1] = coded[b];
        }
    }
    if (a.cbpChroma != 0 && a.start == 0)
        for (uint32_t c = 0; c < 2; ++c)
            MbBlock_<4, kBmi2>(x, contexts, 3, a.dcInc[1 + c], a.chromaDc[c], 2, 0, 3, &coded[25 + c],
                               &dcTotal);
    if (a.cbpChroma != 2 || a.end == 0)
    {
        memset(&totalCoeff[16], 0, 8);
        return;
    }
    const uint32_t chromaStart = a.start > 1 ? a.start : 1;
    for (uint32_t c = 0; c < 2; ++c)
    {
        uint8_t(*grid)[3] = a.cbfChroma[c];
        for (uint32_t k = 0; k < 4; ++k)
        {
            const uint32_t block = 16 + 4 * c + k, bx = k & 1, by = k >> 1;
            const uint32_t inc = grid[by + 1][bx] + 2u * grid[by][bx + 1];
            MbBlock_<16, kBmi2>(x, contexts, 4, inc, a.chroma[c] + by * 4 * a.chromaStride + bx * 4,
                                a.chromaStride, chromaStart, a.end, &coded[block], &totalCoeff[block]);
            grid[by + 1][bx + 1] = coded[block];
        }
    }
}

template <bool kBmi2>
__attribute__((always_inline)) inline void ResidualMbWith_(ZelCabacEngine* e, ZelBitstream* bs,
                                                           ZelCabacCtx* contexts, const ZelCabacMbResidual* r)
{
    /* A valid engine stays valid whatever the bins, so that one choice holds for every block. */
    if (__builtin_expect(Scaled_::Valid(e), 1))
    {
        Scaled_ x(e, bs);
        ScaledBins_ local = x.bins;
        ResidualMb_<kBmi2>(local, contexts, *r);
        x.bins = local;
        return;
    }
    Cached_ x(e, bs);
    ResidualMb_<kBmi2>(x, contexts, *r);
}

void ResidualMbC_(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* contexts, const ZelCabacMbResidual* r)
{
    ResidualMbWith_<false>(e, bs, contexts, r);
}

__attribute__((target("bmi2"))) void ResidualMbBmi2_(ZelCabacEngine* e, ZelBitstream* bs,
                                                     ZelCabacCtx* contexts, const ZelCabacMbResidual* r)
{
    ResidualMbWith_<true>(e, bs, contexts, r);
}

} // namespace

ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_H264_DECODER_KERNELS_CABAC)

uint32_t ZelCabacResidualBlock_(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* contexts, uint32_t cat,
                                uint32_t cbfCtxIdxInc, int16_t* dst, uint32_t stride, uint32_t startIdx,
                                uint32_t endIdx, uint32_t maxNumCoeff, uint8_t* coded)
{
    if (__builtin_expect(Scaled_::Valid(e), 1))
    {
        Scaled_ x(e, bs);
        return ResidualBlock_(x.bins, contexts, cat, cbfCtxIdxInc, dst, stride, startIdx, endIdx, maxNumCoeff,
                              coded);
    }
    Cached_ x(e, bs);
    return ResidualBlock_(x, contexts, cat, cbfCtxIdxInc, dst, stride, startIdx, endIdx, maxNumCoeff, coded);
}

void ZelCabacResidualMb_(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* contexts,
                         const ZelCabacMbResidual* r)
{
    ZelCabacReadResidualMb_(e, bs, contexts, r);
}
