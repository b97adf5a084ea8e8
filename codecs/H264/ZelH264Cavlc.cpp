#include "codecs/H264/ZelH264Cavlc.h"

#include "codecs/H264/ZelH264CodecCommon.h"
#include "codecs/H264/ZelH264DecSyntax.h"

#include <string.h>

namespace
{

/* A code of a list: its length, its bits and the value it stands for. */
struct Code_
{
    uint8_t length;
    uint16_t bits;
    uint8_t value;
};

// clang-format off
/* coeff_token, per column: length and bits by TotalCoeff * 4 + TrailingOnes (length 0: no code). */
constexpr uint8_t kTokenLength_[5][68] = {
    {1,  0,  0,  0,  6,  2,  0,  0,  8,  6,  3,  0,  9,  8,  7,  5,  10, 9,  8,  6,  11, 10, 9,
     7,  13, 11, 10, 8,  13, 13, 11, 9,  13, 13, 13, 10, 14, 14, 13, 11, 14, 14, 14, 13, 15, 15,
     14, 14, 15, 15, 15, 14, 16, 15, 15, 15, 16, 16, 16, 15, 16, 16, 16, 16, 16, 16, 16, 16},
    {2,  0,  0,  0,  6,  2,  0,  0,  6,  5,  3,  0,  7,  6,  6,  4,  8,  6,  6,  4,  8,  7,  7,
     5,  9,  8,  8,  6,  11, 9,  9,  6,  11, 11, 11, 7,  12, 11, 11, 9,  12, 12, 12, 11, 12, 12,
     12, 11, 13, 13, 13, 12, 13, 13, 13, 13, 13, 14, 13, 13, 14, 14, 14, 13, 14, 14, 14, 14},
    {4, 0, 0, 0, 6, 4, 0, 0, 6, 5, 4, 0, 6, 5, 5, 4, 7, 5,  5,  4,  7,  5,  5,  4,  7,  6,  6,  4,
     7, 6, 6, 4, 8, 7, 7, 5, 8, 8, 7, 6, 9, 8, 8, 7, 9, 9,  8,  8,  9,  9,  9,  8,  10, 9,  9,  9,
     10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10},
    {6, 0, 0, 0, 6, 6, 0, 0, 6, 6, 6, 0, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
     6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6},
    {2, 0, 0, 0, 6, 1, 0, 0, 6, 6, 3, 0, 6, 7, 7, 6, 6, 8, 8, 7},
};
constexpr uint8_t kTokenBits_[5][68] = {
    {1, 0, 0, 0, 5, 1, 0, 0, 7, 4, 1, 0, 7, 6, 5, 3, 7, 6, 5, 3, 7, 6, 5, 4,  15, 6, 5, 4, 11, 14, 5, 4, 8,
     10, 13, 4, 15, 14, 9, 4, 11, 10, 13, 12, 15, 14, 9, 12, 11, 10, 13, 8, 15, 1, 9, 12, 11, 14, 13, 8, 7,
     10, 9, 12, 4, 6, 5, 8},
    {3, 0, 0, 0, 11, 2, 0, 0, 7, 7, 3, 0, 7, 10, 9, 5, 7, 6, 5, 4, 4, 6, 5, 6, 7, 6, 5, 8, 15, 6, 5, 4, 11,
     14, 13, 4, 15, 10, 9, 4, 11, 14, 13, 12, 8, 10, 9, 8, 15, 14, 13, 12, 11, 10, 9, 12, 7, 11, 6, 8, 9,
     8, 10, 1, 7, 6, 5, 4},
    {15, 0, 0, 0, 15, 14, 0, 0, 11, 15, 13, 0, 8, 12, 14, 12, 15, 10, 11, 11, 11, 8, 9, 10, 9, 14, 13, 9,
     8, 10, 9, 8, 15, 14, 13, 13, 11, 14, 10, 12, 15, 10, 13, 12, 11, 14, 9, 12, 8, 10, 13, 8, 13, 7, 9,
     12, 9, 12, 11, 10, 5, 8, 7, 6, 1, 4, 3, 2},
    {3,  0,  0,  0,  0,  1,  0,  0,  4,  5,  6,  0,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
     19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41,
     42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63},
    {1, 0, 0, 0, 7, 1, 0, 0, 4, 6, 1, 0, 3, 3, 2, 5, 2, 3, 2, 0},
};
constexpr uint8_t kTokenPeek_[5] = {16, 14, 10, 6, 8};

/* total_zeros by tzVlcIndex - 1: 4x4 blocks, 2x2 chroma DC, 2x4 chroma DC; length and bits by value. */
constexpr uint8_t kTotalZerosLength_[15][16] = {
    {1, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 9}, {3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 6, 6, 6, 6},
    {4, 3, 3, 3, 4, 4, 3, 3, 4, 5, 5, 6, 5, 6},       {5, 3, 4, 4, 3, 3, 3, 4, 3, 4, 5, 5, 5},
    {4, 4, 4, 3, 3, 3, 3, 3, 4, 5, 4, 5},             {6, 5, 3, 3, 3, 3, 3, 3, 4, 3, 6},
    {6, 5, 3, 3, 3, 2, 3, 4, 3, 6},                   {6, 4, 5, 3, 2, 2, 3, 3, 6},
    {6, 6, 4, 2, 2, 3, 2, 5},                         {5, 5, 3, 2, 2, 2, 4},
    {4, 4, 3, 3, 1, 3},                               {4, 4, 2, 1, 3},
    {3, 3, 1, 2},                                     {2, 2, 1},
    {1, 1},
};
constexpr uint8_t kTotalZerosBits_[15][16] = {
    {1, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 1}, {7, 6, 5, 4, 3, 5, 4, 3, 2, 3, 2, 3, 2, 1, 0},
    {5, 7, 6, 5, 4, 3, 4, 3, 2, 3, 2, 1, 1, 0},       {3, 7, 5, 4, 6, 5, 4, 3, 3, 2, 2, 1, 0},
    {5, 4, 3, 7, 6, 5, 4, 3, 2, 1, 1, 0},             {1, 1, 7, 6, 5, 4, 3, 2, 1, 1, 0},
    {1, 1, 5, 4, 3, 3, 2, 1, 1, 0},                   {1, 1, 1, 3, 3, 2, 2, 1, 0},
    {1, 0, 1, 3, 2, 1, 1, 1},                         {1, 0, 1, 3, 2, 1, 1},
    {0, 1, 1, 2, 1, 3},                               {0, 1, 1, 1, 1},
    {0, 1, 1, 1},                                     {0, 1, 1},
    {0, 1},
};
constexpr uint8_t kTotalZerosDc2x2Length_[3][4] = {{1, 2, 3, 3}, {1, 2, 2}, {1, 1}};
constexpr uint8_t kTotalZerosDc2x2Bits_[3][4] = {{1, 1, 1, 0}, {1, 1, 0}, {1, 0}};
constexpr uint8_t kTotalZerosDc2x4Length_[7][8] = {{1, 3, 3, 4, 4, 4, 5, 5}, {3, 2, 3, 3, 3, 3, 3},
                                                   {3, 3, 2, 2, 3, 3},       {3, 2, 2, 2, 3},
                                                   {2, 2, 2, 2},             {2, 2, 1},
                                                   {1, 1}};
constexpr uint8_t kTotalZerosDc2x4Bits_[7][8] = {{1, 2, 3, 2, 3, 1, 1, 0}, {0, 1, 1, 4, 5, 6, 7}, {0, 1, 1, 2, 6, 7},
                                                 {6, 0, 1, 2, 7},          {0, 1, 2, 3},          {0, 1, 1},
                                                 {0, 1}};

/* run_before by zerosLeft - 1 (the last row for more than 6). */
constexpr uint8_t kRunLength_[7][15] = {
    {1, 1},          {1, 2, 2},          {2, 2, 2, 2}, {2, 2, 2, 3, 3}, {2, 2, 3, 3, 3, 3}, {2, 3, 3, 3, 3, 3, 3},
    {3, 3, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11},
};
constexpr uint8_t kRunBits_[7][15] = {
    {1, 0}, {1, 1, 0}, {3, 2, 1, 0}, {3, 2, 1, 1, 0}, {3, 2, 3, 2, 1, 0}, {3, 0, 1, 3, 2, 5, 4},
    {7, 6, 5, 4, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1},
};

// clang-format on

/* The ranks of the (TrailingOnes, TotalCoeff) pairs in the first three columns, shortest code first;
   restricted scan ranges renumber the pairs they allow in this order. */
struct Pair_
{
    uint8_t t1, tc;
};

constexpr uint8_t kLongerRun_ = 0x80;

/* Packed entry: length in bits 8..12, value in bits 0..7; length 0 marks a code that does not exist. */
typedef uint16_t Packed_;

constexpr Packed_ Pack_(uint32_t length, uint32_t value)
{
    return Packed_((length << 8) | value);
}

void Fill_(Packed_* table, uint32_t peek, uint32_t length, uint32_t bits, uint32_t value)
{
    const uint32_t shift = peek - length;
    for (uint32_t k = bits << shift; k < (bits + 1) << shift; ++k)
        table[k] = Pack_(length, value);
}

/* Every code list as a table by all patterns of its longest code: the source of the compact tables. */
struct Patterns_
{
    Packed_ token0[1 << 16];
    Packed_ token1[1 << 14];
    Packed_ token2[1 << 10];
    Packed_ token3[1 << 6];
    Packed_ tokenDc[1 << 8];
    Packed_ totalZeros[15][1 << 9];
    Packed_ totalZerosDc2x2[3][1 << 3];
    Packed_ totalZerosDc2x4[7][1 << 5];

    Packed_* Token(uint32_t column)
    {
        Packed_* t[5] = {token0, token1, token2, token3, tokenDc};
        return t[column];
    }

    Patterns_()
    {
        for (uint32_t column = 0; column < 5; ++column)
        {
            Packed_* table = Token(column);
            const uint32_t peek = kTokenPeek_[column];
            for (uint32_t k = 0; k < (1u << peek); ++k)
                table[k] = 0;
            const uint32_t count = column == 4 ? 20 : 68;
            for (uint32_t v = 0; v < count; ++v)
                if (kTokenLength_[column][v] != 0)
                    Fill_(table, peek, kTokenLength_[column][v], kTokenBits_[column][v], v);
        }
        /* Codes the standard leaves unassigned still decode. */
        Fill_(token0, 16, 15, 0, 13 * 4 + 1);
        token3[2] = token3[7] = Pack_(6, 0);
        for (uint32_t i = 0; i < 15; ++i)
        {
            for (uint32_t k = 0; k < (1u << 9); ++k)
                totalZeros[i][k] = 0;
            for (uint32_t v = 0; v < 16 - i; ++v)
                Fill_(totalZeros[i], 9, kTotalZerosLength_[i][v], kTotalZerosBits_[i][v], v);
        }
        for (uint32_t i = 0; i < 3; ++i)
            for (uint32_t v = 0; v < 4 - i; ++v)
                Fill_(totalZerosDc2x2[i], 3, kTotalZerosDc2x2Length_[i][v], kTotalZerosDc2x2Bits_[i][v], v);
        for (uint32_t i = 0; i < 7; ++i)
            for (uint32_t v = 0; v < 8 - i; ++v)
                Fill_(totalZerosDc2x4[i], 5, kTotalZerosDc2x4Length_[i][v], kTotalZerosDc2x4Bits_[i][v], v);
    }
};

/* A code list as a table by the count of leading zeros (up to peek) and the k bits after the first one:
   no code of these lists has more than k bits after it, so a few hundred bytes do the work of a table
   by every pattern, which would not stay in the nearer caches. */
struct Vlc_
{
    const Packed_* entries;
    uint8_t peek;
    uint8_t k;
};

/* The entry of the code at the head of a left-aligned window; bits after the code do not matter. */
inline Packed_ Decode_(const Vlc_& v, uint64_t window)
{
    uint32_t zeros = uint32_t(__builtin_clzll(window | 1));
    zeros = zeros < v.peek ? zeros : v.peek;
    const uint32_t after = uint32_t((((window << zeros) << 1) >> 1) >> (63 - v.k));
    return v.entries[(zeros << v.k) | after];
}

struct Tables_
{
    Packed_ pool[1104]; /* exactly what the lists take */
    uint32_t used = 0;
    Vlc_ token[5];
    Vlc_ totalZeros[15];
    Vlc_ totalZerosDc2x2[3];
    Vlc_ totalZerosDc2x4[7];
    /* rank of each pair (tc * 4 + t1) in columns 0..2, and the pairs by rank */
    uint8_t rank[3][68];
    Pair_ byRank[3][62];
    /* Levels whose codes fit in 8 bits, by LevelState_ and those bits: the level in bits 0..7, the
       code length in 8..11 (0: longer) and the next state in 12..14. One lookup does the prefix, the
       suffix, the sign and the suffixLength step. */
    uint16_t level[9][256];
    /* run_before by zerosLeft and the next 3 bits: run, and length << 4; kLongerRun_ for a longer code,
       only after more than 6 zeros. No zeros left reads run 0 from no bits, so that the levels after
       the last run take the same steps as those before it. */
    uint8_t run3[16][8];
    /* 4 * nC + the coeff_token column by whether both neighbours exist and the sum of their counts
       (a missing one counts 0). */
    uint8_t nc[2][33];

    Tables_()
    {
        Patterns_* p = new Patterns_();
        for (uint32_t column = 0; column < 5; ++column)
            token[column] = Compact_(p->Token(column), kTokenPeek_[column]);
        for (uint32_t i = 0; i < 15; ++i)
            totalZeros[i] = Compact_(p->totalZeros[i], 9);
        for (uint32_t i = 0; i < 3; ++i)
            totalZerosDc2x2[i] = Compact_(p->totalZerosDc2x2[i], 3);
        for (uint32_t i = 0; i < 7; ++i)
            totalZerosDc2x4[i] = Compact_(p->totalZerosDc2x4[i], 5);
        delete p;
        for (uint32_t column = 0; column < 3; ++column)
            BuildRanks_(column);
        BuildLevels_();
        for (uint32_t both = 0; both < 2; ++both)
            for (uint32_t sum = 0; sum < 33; ++sum)
            {
                const uint32_t nC = both ? (sum + 1) >> 1 : sum;
                const uint32_t column = nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3;
                nc[both][sum] = uint8_t(4 * nC + column);
            }
        for (uint32_t zerosLeft = 0; zerosLeft < 16; ++zerosLeft)
            for (uint32_t pattern = 0; pattern < 8; ++pattern)
            {
                run3[zerosLeft][pattern] = zerosLeft > 6 ? kLongerRun_ : 0;
                const uint32_t i = zerosLeft > 6 ? 6 : zerosLeft - 1;
                for (uint32_t v = 0; zerosLeft != 0 && v < 15 && kRunLength_[i][v] != 0; ++v)
                {
                    const uint32_t length = kRunLength_[i][v];
                    if (length <= 3 && pattern >> (3 - length) == kRunBits_[i][v])
                        run3[zerosLeft][pattern] = uint8_t(v | length << 4);
                }
            }
    }

    void BuildLevels_()
    {
        for (uint32_t state = 0; state < 9; ++state)
        {
            const uint32_t suffixLength = state < 7 ? state : state - 7, bonus = state < 7 ? 0 : 2;
            for (uint32_t bits = 0; bits < 256; ++bits)
            {
                level[state][bits] = 0;
                if (bits == 0)
                    continue;
                const uint32_t prefix = uint32_t(__builtin_clz(bits)) - 24,
                               length = prefix + 1 + suffixLength;
                if (length > 8)
                    continue;
                const uint32_t suffix = (bits >> (8 - length)) & ((1u << suffixLength) - 1);
                const int32_t levelCode = int32_t((prefix << suffixLength) + suffix + bonus);
                const int32_t magnitude = (levelCode + 2) >> 1;
                const int32_t value = levelCode & 1 ? -magnitude : magnitude;
                uint32_t next = suffixLength == 0 ? 1 : suffixLength;
                if (magnitude > (3 << (next - 1)) && next < 6)
                    ++next;
                level[state][bits] = uint16_t((uint32_t(value) & 0xFF) | length << 8 | next << 12);
            }
        }
    }

    Vlc_ Compact_(const Packed_* full, uint32_t peek)
    {
        uint32_t k = 0;
        for (uint32_t pattern = 0; pattern < (1u << peek); ++pattern)
        {
            const uint32_t length = full[pattern] >> 8, code = pattern >> (peek - length);
            if (length != 0 && code != 0)
            {
                const uint32_t after = 31 - uint32_t(__builtin_clz(code));
                k = after > k ? after : k;
            }
        }
        const Vlc_ v = {pool + used, uint8_t(peek), uint8_t(k)};
        for (uint32_t zeros = 0; zeros <= peek; ++zeros)
            for (uint32_t after = 0; after < (1u << k); ++after)
            {
                const uint32_t bits = zeros + 1 + k, code = (1u << k) | after;
                const uint32_t pattern = zeros == peek  ? 0
                                         : bits <= peek ? code << (peek - bits)
                                                        : code >> (bits - peek);
                pool[used++] = full[pattern];
            }
        return v;
    }

    /* Shortest code first; among codes of one length, the larger code first. (0, 0) has rank 0. */
    void BuildRanks_(uint32_t column)
    {
        uint8_t order[64];
        uint32_t count = 0;
        auto before = [column](uint32_t v, uint32_t w)
        {
            const uint32_t lv = kTokenLength_[column][v], lw = kTokenLength_[column][w];
            return lv != lw ? lv < lw : kTokenBits_[column][v] > kTokenBits_[column][w];
        };
        for (uint32_t v = 4; v < 68; ++v)
        {
            if (kTokenLength_[column][v] == 0)
                continue;
            uint32_t k = count++;
            for (; k > 0 && before(v, order[k - 1]); --k)
                order[k] = order[k - 1];
            order[k] = uint8_t(v);
        }
        byRank[column][0] = {0, 0};
        rank[column][0] = 0;
        for (uint32_t n = 0; n < count; ++n)
        {
            const uint32_t v = order[n];
            rank[column][v] = uint8_t(n + 1);
            byRank[column][n + 1] = {uint8_t(v & 3), uint8_t(v >> 2)};
        }
    }
};

const Tables_& T_()
{
    static const Tables_* tables = new Tables_();
    return *tables;
}

inline uint32_t Lookup_(ZelBitstream* bs, const Vlc_& v, uint32_t* value)
{
    const Packed_ e = Decode_(v, uint64_t(ZelBitstreamShowBits(bs, v.peek)) << (64 - v.peek));
    const uint32_t length = e >> 8;
    if (length != 0)
        ZelBitstreamReadBits(bs, length);
    *value = e & 0xFF;
    return length;
}

/* The bits of a residual block from a window of the next 57 to 64 held in a register, loaded again
   from the buffer only when an element might not fit; the record gets the position at the end. */
struct Bits_ : ZelH264BitCursor
{
    using ZelH264BitCursor::ZelH264BitCursor;

    /* At least n (up to 57) bits in the window. */
    __attribute__((always_inline)) void Need(uint32_t n)
    {
        if (avail < n)
            Load();
    }
    /* n is 1..32 and within what Need asked for. */
    uint32_t Peek(uint32_t n) const { return uint32_t(window >> (64 - n)); }
    void Skip(uint32_t n)
    {
        window <<= n;
        avail -= n;
        bitPos += n;
    }
    uint32_t Take(uint32_t n)
    {
        const uint32_t v = Peek(n);
        Skip(n);
        return v;
    }
    /* A code of a list; 0 (nothing consumed) where none exists. The window must hold peek bits. */
    uint32_t Lookup(const Vlc_& v, uint32_t* value)
    {
        const Packed_ e = Decode_(v, window);
        const uint32_t length = e >> 8;
        Skip(length);
        *value = e & 0xFF;
        return length;
    }
};

/* The 4x4 scan as offsets in a block of the given stride. */
struct ScanOffsets_
{
    uint32_t at[16];
};

constexpr ScanOffsets_ ScanInStride_(uint32_t stride)
{
    constexpr uint8_t kZigzag[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
    ScanOffsets_ s = {};
    for (uint32_t k = 0; k < 16; ++k)
        s.at[k] = (kZigzag[k] >> 2) * stride + (kZigzag[k] & 3);
    return s;
}

/* The macroblock buffers' strides. */
constexpr ScanOffsets_ kScan16_ = ScanInStride_(16), kScan8_ = ScanInStride_(8);

/* The 4x4 scan in a 4x4 block of stride 4, as the luma DC levels take it. */
constexpr uint32_t kDcScan_[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

constexpr uint8_t kBlockX_[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
constexpr uint8_t kBlockY_[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

/* The coeff_token of an empty block in columns 0..3 (1, 11, 1111 and 000011): most coded macroblocks
   hold some, and their test is cheaper than the whole block's set-up. */
constexpr uint8_t kEmptyLength_[4] = {1, 2, 4, 6};
constexpr uint8_t kEmptyBits_[4] = {1, 3, 15, 3};

/* The TotalCoeff a neighbour block lends to nC; a skipped macroblock's record holds none. */
uint32_t Count_(const ZelH264MbData* mb, uint32_t block)
{
    if (mb->typeCode == ZEL_H264_MB_P_SKIP || mb->typeCode == ZEL_H264_MB_B_SKIP)
        return 0;
    return mb->typeCode == ZEL_H264_MB_I_PCM ? 16 : mb->totalCoeff[block];
}

/* One block from a cursor that may carry on from the block before. */
__attribute__((always_inline)) inline uint32_t Block_(Bits_& b, const Tables_& t, int16_t* dst,
                                                      uint32_t stride, uint32_t startIdx, uint32_t endIdx,
                                                      uint32_t maxNumCoeff, uint32_t column, uint32_t nC,
                                                      uint32_t totalCoeffLimit, uint32_t trailingOnesLimit,
                                                      uint8_t* totalCoeffOut, ZelBool interleave8x8,
                                                      uint32_t index8x8, const uint32_t* scan4x4 = NULL)
{
    const uint32_t start = b.bitPos;
    *totalCoeffOut = 0;
    b.Need(16);
    uint32_t tc, t1;
    {
        const uint32_t c = column > 4 ? 4 : column;
        uint32_t v;
        if (b.Lookup(t.token[c], &v) == 0)
            return 0;
        tc = v >> 2;
        t1 = v & 3;
    }
    if (totalCoeffLimit != 0)
    {
        const uint32_t u = nC / 2 > 2 ? 2 : nC / 2;
        uint32_t r = t.rank[u][tc * 4 + t1];
        const Pair_* pair = NULL;
        for (uint32_t k = 0; k < 62; ++k)
        {
            const Pair_& p = t.byRank[u][k];
            if (p.tc < totalCoeffLimit && p.t1 < trailingOnesLimit && r-- == 0)
            {
                pair = &p;
                break;
            }
        }
        if (pair == NULL)
            return 0;
        tc = pair->tc;
        t1 = pair->t1;
    }
    if (endIdx >= maxNumCoeff)
        return 0;
    /* An empty range (AC blocks of a DC-only scan) may only say that it holds nothing. */
    const uint32_t maxCoeff = endIdx >= startIdx ? endIdx - startIdx + 1 : 0;
    if (tc > maxCoeff || tc < t1)
        return 0;
    *totalCoeffOut = uint8_t(tc);
    if (tc == 0)
        return b.bitPos - start;

    int32_t levels[16];
    {
        /* Three signs whatever t1 is: the levels loop overwrites the ones that are not trailing. */
        b.Need(3);
        const uint32_t signs = b.Peek(3);
        levels[0] = 1 - int32_t((signs >> 1) & 2);
        levels[1] = 1 - int32_t(signs & 2);
        levels[2] = 1 - int32_t((signs << 1) & 2);
        b.Skip(t1);
    }
    /* LevelState_: suffixLength, plus 7 while the first level after fewer than three trailing ones,
       which cannot be +-1, counts its code from 2. */
    uint32_t state = (tc > 10 && t1 < 3 ? 1 : 0) + (t1 < 3 ? 7 : 0);
    for (uint32_t i = t1; i < tc; ++i)
    {
        b.Need(8);
        const uint32_t e = t.level[state][b.window >> 56];
        if (__builtin_expect((e & 0xF00) != 0, 1))
        {
            levels[i] = int8_t(e & 0xFF);
            b.Skip((e >> 8) & 15);
            state = e >> 12;
            continue;
        }
        /* The longest level: 25 zeros, the one and 22 suffix bits. */
        b.Need(48);
        if ((b.window >> 38) == 0)
            return 0;
        const uint32_t suffixLength = state < 7 ? state : state - 7;
        const uint32_t prefix = uint32_t(__builtin_clzll(b.window));
        b.Skip(prefix + 1);
        int32_t levelCode = int32_t((prefix < 15 ? prefix : 15) << suffixLength);
        uint32_t suffixSize = suffixLength;
        if (prefix == 14 && suffixLength == 0)
            suffixSize = 4;
        else if (prefix >= 15)
            suffixSize = prefix - 3;
        if (suffixSize > 0)
            levelCode += int32_t(b.Take(suffixSize));
        if (prefix >= 15 && suffixLength == 0)
            levelCode += 15;
        if (prefix >= 16)
            levelCode += (1 << (prefix - 3)) - 4096;
        levelCode += state < 7 ? 0 : 2;
        /* Even codes are positive, odd ones negative, both of magnitude (code + 2) / 2. */
        const int32_t magnitude = (levelCode + 2) >> 1;
        const int32_t sign = -(levelCode & 1);
        levels[i] = (magnitude ^ sign) - sign;
        state = suffixLength == 0 ? 1 : suffixLength;
        if (magnitude > (3 << (state - 1)) && state < 6)
            ++state;
    }

    uint32_t zerosLeft = 0;
    if (tc < maxCoeff)
    {
        uint32_t v;
        uint32_t length;
        b.Need(16);
        if (maxCoeff <= 4)
            length = b.Lookup(t.totalZerosDc2x2[tc + 4 - maxCoeff - 1], &v);
        else if (maxCoeff <= 8)
            length = b.Lookup(t.totalZerosDc2x4[tc + 8 - maxCoeff - 1], &v);
        else if (maxCoeff <= 14)
            length = b.Lookup(t.totalZeros[tc + 16 - maxCoeff - 1], &v);
        else
            length = b.Lookup(t.totalZeros[tc - 1], &v);
        if (length == 0 || tc + v > maxCoeff)
            return 0;
        zerosLeft = v;
    }

    /* Levels come highest position first: each run_before moves down from the last coefficient. */
    auto put = [&](uint32_t position, int32_t value) __attribute__((always_inline))
    {
        if (maxNumCoeff == 4)
        {
            const uint32_t raster = ZelH264ChromaDcScan[position];
            dst[(raster >> 1) * stride + (raster & 1)] = int16_t(value);
        }
        else if (interleave8x8)
        {
            const uint32_t raster = ZelH264Zigzag8x8[4 * position + index8x8];
            dst[(raster >> 3) * stride + (raster & 7)] = int16_t(value);
        }
        else if (scan4x4 != NULL)
            dst[scan4x4[position]] = int16_t(value);
        else
        {
            const uint32_t raster = ZelH264Zigzag4x4[position];
            dst[(raster >> 2) * stride + (raster & 3)] = int16_t(value);
        }
    };
    uint32_t position = startIdx + tc - 1 + zerosLeft;
    uint8_t written[16];
    /* The run_before codes of a block take 25 bits at most, so one look at the window covers them;
       a code that would reach beyond is refused by its run, as it is from a full window. One loop
       over the levels whether zeros are left or not: its exit is the only branch that depends on the
       block's runs. */
    b.Need(25);
    for (uint32_t i = 0; i + 1 < tc; ++i)
    {
        written[i] = uint8_t(position);
        put(position, levels[i]);
        const uint32_t e = t.run3[zerosLeft][b.window >> 61];
        uint32_t run;
        if (__builtin_expect(e != kLongerRun_, 1))
        {
            run = e & 15;
            b.Skip(e >> 4);
        }
        else
        {
            /* 000 and more zeros, after more than 6 zeros left: run 4 + the zeros. */
            const uint32_t zeros = uint32_t(__builtin_clzll(b.window | 1));
            run = zeros + 4;
            if (run > zerosLeft)
            {
                /* A refused block takes back what it wrote. */
                for (uint32_t k = 0; k <= i; ++k)
                    put(written[k], 0);
                return 0;
            }
            b.Skip(zeros + 1);
        }
        zerosLeft -= run;
        position -= run + 1;
    }
    put(position, levels[tc - 1]);
    return b.bitPos - start;
}

} // namespace

const uint8_t ZelH264Zigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
const uint8_t ZelH264Zigzag8x8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
/* Raster positions in a 2x2 block of stride 2. */
const uint8_t ZelH264ChromaDcScan[4] = {0, 1, 2, 3};
const uint8_t ZelH264CbpOfCodeNum[2][48] = {
    {47, 31, 15, 0,  23, 27, 29, 30, 7, 11, 13, 14, 39, 43, 45, 46, 16, 3,  5,  10, 12, 19, 21, 26,
     28, 35, 37, 42, 44, 1,  2,  4,  8, 17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41},
    {0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13, 14, 6,  9,  31, 35, 37, 42, 44,
     33, 34, 36, 40, 39, 43, 45, 46, 17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41},
};

uint32_t ZelCavlcCoeffToken_(ZelBitstream* bs, uint32_t column, uint32_t* totalCoeff, uint32_t* trailingOnes)
{
    const uint32_t c = column > 4 ? 4 : column;
    uint32_t v;
    const uint32_t length = Lookup_(bs, T_().token[c], &v);
    *totalCoeff = v >> 2;
    *trailingOnes = v & 3;
    return length;
}

uint32_t ZelCavlcNc_(uint32_t blockFlags, uint32_t leftMb, uint32_t upperMb, const ZelH264MbData* mbs,
                     uint32_t block)
{
    uint32_t blockA, blockB;
    if (block < 16)
    {
        const uint32_t x = kBlockX_[block], y = kBlockY_[block];
        auto z = [](uint32_t bx, uint32_t by)
        { return (by & 2) * 4 + (bx & 2) * 2 + (by & 1) * 2 + (bx & 1); };
        blockA = z((x + 3) & 3, y);
        blockB = z(x, (y + 3) & 3);
    }
    else
    {
        const uint32_t base = block & ~3u, k = block & 3;
        blockA = base + (k ^ 1);
        blockB = base + (k ^ 2);
    }
    const bool hasA = (blockFlags & ZEL_H264_AVAIL_LEFT) != 0, hasB = (blockFlags & ZEL_H264_AVAIL_TOP) != 0;
    const uint32_t nA = hasA ? Count_(&mbs[leftMb], blockA) : 0;
    const uint32_t nB = hasB ? Count_(&mbs[upperMb], blockB) : 0;
    const uint32_t nC = hasA && hasB ? (nA + nB + 1) >> 1 : nA + nB;
    const uint32_t column = nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3;
    return 4 * nC + column;
}

uint32_t ZelH264CavlcNcTableIndex(uint32_t blockFlags, uint32_t leftMb, uint32_t upperMb,
                                  const ZelH264MbData* mbs, uint32_t block)
{
    return ZelCavlcNc_(blockFlags, leftMb, upperMb, mbs, block);
}

uint32_t ZelCavlcResidualBlock_(ZelBitstream* bs, int16_t* dst, uint32_t stride, uint32_t startIdx,
                                uint32_t endIdx, uint32_t maxNumCoeff, uint32_t column, uint32_t nC,
                                uint32_t totalCoeffLimit, uint32_t trailingOnesLimit, uint8_t* totalCoeffOut,
                                ZelBool interleave8x8, uint32_t index8x8)
{
    Bits_ b(bs);
    return Block_(b, T_(), dst, stride, startIdx, endIdx, maxNumCoeff, column, nC, totalCoeffLimit,
                  trailingOnesLimit, totalCoeffOut, interleave8x8, index8x8);
}

namespace
{

/* kFull: the whole scan, as every stream without restricted scan ranges has it; its blocks' ranges and
   code lists are then fixed where the reads are inlined. */
template <bool kFull>
ZelBool ResidualMbOf_(ZelBitstream* bs, const ZelCavlcMbResidual* r)
{
    /* A copy, which the stores of counts and coefficients cannot alias: its fields stay in registers. */
    const ZelCavlcMbResidual a = *r;
    const uint32_t scanStart = kFull ? 0 : a.start, scanEnd = kFull ? 15 : a.end;
    const Tables_& t = T_();
    const uint32_t range = scanEnd - scanStart;
    const bool restricted = range < 15;
    const uint32_t tcLimit = restricted ? range + 2 : 0,
                   t1Limit = restricted ? (range + 2 < 4 ? range + 2 : 4) : 0;
    /* TotalCoeff of the blocks around and in the macroblock by (y + 1, x + 1), a grid per plane, that
       the blocks fill as they are read. Missing neighbours hold 0, so that a lone one is its own sum. */
    uint8_t luma[5][5];
    uint8_t chroma[2][3][3];
    for (uint32_t i = 0; i < 4; ++i)
    {
        luma[0][i + 1] = a.upper[i];
        luma[i + 1][0] = a.left[i];
    }
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < 2; ++i)
        {
            chroma[c][0][i + 1] = a.upper[4 + 2 * c + i];
            chroma[c][i + 1][0] = a.left[4 + 2 * c + i];
        }
    const bool hasLeft = a.hasLeft != 0, hasTop = a.hasTop != 0;
    /* The 4x4 scan as offsets in the destinations' strides: the macroblock buffers' from tables, a
       residual picture's once for the macroblock's blocks. */
    uint32_t lumaOwn[16], chromaOwn[16];
    auto scanIn = [](uint32_t* out, uint32_t stride) -> const uint32_t*
    {
        for (uint32_t k = 0; k < 16; ++k)
            out[k] = (ZelH264Zigzag4x4[k] >> 2) * stride + (ZelH264Zigzag4x4[k] & 3);
        return out;
    };
    const uint32_t* lumaScan = a.lumaStride == 16 ? kScan16_.at : scanIn(lumaOwn, a.lumaStride);
    const uint32_t* chromaScan = a.chromaStride == 8 ? kScan8_.at : scanIn(chromaOwn, a.chromaStride);
    /* 4 * nC + the coeff_token column, as ZelCavlcNc_ gives it. */
    auto nc = [&t](uint32_t nA, uint32_t nB, bool hasA, bool hasB) -> uint32_t
    { return t.nc[hasA && hasB ? 1 : 0][nA + nB]; };
    /* Per block (luma z-scan, then a chroma plane's four) whether both neighbours exist: all but the
       macroblock's left column and top row do, and those when the neighbour macroblock does. */
    const uint32_t lumaBoth = (hasLeft ? 0xFFFFu : 0xFAFAu) & (hasTop ? 0xFFFFu : 0xFFCCu);
    const uint32_t chromaBoth = (hasLeft ? 0xFu : 0xAu) & (hasTop ? 0xFu : 0xCu);
    Bits_ b(bs);
    /* An empty block's token, taken where it heads the window; a restricted range renumbers only the
       tokens after it. */
    auto empty = [&b](uint32_t column) __attribute__((always_inline))
    {
        b.Need(6);
        const uint32_t length = kEmptyLength_[column];
        if (b.Peek(length) != kEmptyBits_[column])
            return false;
        b.Skip(length);
        return true;
    };
    uint8_t count;
    if (a.i16 && scanStart == 0)
    {
        const uint32_t v = nc(luma[1][0], luma[0][1], hasLeft, hasTop);
        if (Block_(b, t, a.lumaDc, 4, 0, 15, 16, v & 3, 0, 0, 0, &count, ZEL_FALSE, 0, kDcScan_) == 0)
            return ZEL_FALSE;
    }
    const uint32_t lumaStart = a.i16 ? (scanStart > 1 ? scanStart : 1) : scanStart;
    for (uint32_t k = 0; k < 16; ++k)
    {
        const uint32_t x = kBlockX_[k], y = kBlockY_[k];
        if (!(a.cbpLuma & (1u << (k / 4))))
        {
            /* The whole 8x8 quadrant at once. */
            memset(&a.totalCoeff[k], 0, 4);
            memset(&luma[y + 1][x + 1], 0, 2);
            memset(&luma[y + 2][x + 1], 0, 2);
            k += 3;
            continue;
        }
        a.totalCoeff[k] = 0;
        luma[y + 1][x + 1] = 0;
        const uint32_t v = t.nc[(lumaBoth >> k) & 1][luma[y + 1][x] + luma[y][x + 1]];
        if (empty(v & 3))
            continue;
        const uint32_t nC = v >> 2 > 7 ? 7 : v >> 2;
        int16_t* dst = a.t8 ? a.luma + (k / 8) * 8 * a.lumaStride + ((k / 4) & 1) * 8
                            : a.luma + 4 * y * a.lumaStride + 4 * x;
        /* Apart calls, so that each placement loop knows its scan; the whole scan's 4x4 blocks outside
           Intra16x16, the bulk, also know their range. */
        const uint32_t bits = a.t8 ? Block_(b, t, dst, a.lumaStride, lumaStart, scanEnd, 16, v & 3, nC,
                                            tcLimit, t1Limit, &a.totalCoeff[k], ZEL_TRUE, k & 3)
                              : kFull && !a.i16
                                  ? Block_(b, t, dst, a.lumaStride, 0, 15, 16, v & 3, nC, 0, 0,
                                           &a.totalCoeff[k], ZEL_FALSE, 0, lumaScan)
                                  : Block_(b, t, dst, a.lumaStride, lumaStart, scanEnd, 16, v & 3, nC,
                                           tcLimit, t1Limit, &a.totalCoeff[k], ZEL_FALSE, 0, lumaScan);
        if (bits == 0)
            return ZEL_FALSE;
        luma[y + 1][x + 1] = a.totalCoeff[k];
    }
    if (a.cbpChroma != 0 && scanStart == 0)
        for (uint32_t c = 0; c < 2; ++c)
        {
            /* An empty chroma DC block's token is 01. */
            b.Need(2);
            if (b.Peek(2) == 1)
            {
                b.Skip(2);
                continue;
            }
            if (Block_(b, t, a.chromaDc[c], 2, 0, 3, 4, 4, 0, 0, 0, &count, ZEL_FALSE, 0) == 0)
                return ZEL_FALSE;
        }
    if (a.cbpChroma != 2 || scanEnd == 0)
    {
        memset(&a.totalCoeff[16], 0, 8);
        return ZEL_TRUE;
    }
    const uint32_t chromaStart = scanStart > 1 ? scanStart : 1;
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t k = 0; k < 4; ++k)
        {
            const uint32_t block = 16 + 4 * c + k, x = k & 1, y = k >> 1;
            uint8_t(*grid)[3] = chroma[c];
            a.totalCoeff[block] = 0;
            grid[y + 1][x + 1] = 0;
            const uint32_t v = t.nc[(chromaBoth >> k) & 1][grid[y + 1][x] + grid[y][x + 1]];
            if (empty(v & 3))
                continue;
            const uint32_t nC = v >> 2 > 7 ? 7 : v >> 2;
            int16_t* dst = a.chroma[c] + y * 4 * a.chromaStride + x * 4;
            if (Block_(b, t, dst, a.chromaStride, chromaStart, scanEnd, 16, v & 3, nC, tcLimit, t1Limit,
                       &a.totalCoeff[block], ZEL_FALSE, 0, chromaScan) == 0)
                return ZEL_FALSE;
            grid[y + 1][x + 1] = a.totalCoeff[block];
        }
    return ZEL_TRUE;
}

} // namespace

ZelBool ZelCavlcResidualMb_(ZelBitstream* bs, const ZelCavlcMbResidual* r)
{
    return r->start == 0 && r->end == 15 ? ResidualMbOf_<true>(bs, r) : ResidualMbOf_<false>(bs, r);
}
