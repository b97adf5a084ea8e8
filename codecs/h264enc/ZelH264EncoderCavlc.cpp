#include "codecs/h264enc/ZelH264EncoderCavlc.h"

#include "codecs/H264/ZelH264BitWriter.h"
#include "codecs/H264/ZelH264Cavlc.h"
#include "codecs/H264/ZelH264CodecCommon.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <type_traits>

namespace
{

struct Vlc_
{
    uint8_t length;
    uint16_t bits;
};

/* Codes of the standard's lists written as bit strings; a list ends at its first null. */
constexpr const char* kTotalZeros4x4_[15][16] = {
    {"1", "011", "010", "0011", "0010", "00011", "00010", "000011", "000010", "0000011", "0000010",
     "00000011", "00000010", "000000011", "000000010", "000000001"},
    {"111", "110", "101", "100", "011", "0101", "0100", "0011", "0010", "00011", "00010", "000011", "000010",
     "000001", "000000"},
    {"0101", "111", "110", "101", "0100", "0011", "100", "011", "0010", "00011", "00010", "000001", "00001",
     "000000"},
    {"00011", "111", "0101", "0100", "110", "101", "100", "0011", "011", "0010", "00010", "00001", "00000"},
    {"0101", "0100", "0011", "111", "110", "101", "100", "011", "0010", "00001", "0001", "00000"},
    {"000001", "00001", "111", "110", "101", "100", "011", "010", "0001", "001", "000000"},
    {"000001", "00001", "101", "100", "011", "11", "010", "0001", "001", "000000"},
    {"000001", "0001", "00001", "011", "11", "10", "010", "001", "000000"},
    {"000001", "000000", "0001", "11", "10", "001", "01", "00001"},
    {"00001", "00000", "001", "11", "10", "01", "0001"},
    {"0000", "0001", "001", "010", "1", "011"},
    {"0000", "0001", "01", "1", "001"},
    {"000", "001", "1", "01"},
    {"00", "01", "1"},
    {"0", "1"},
};
constexpr const char* kTotalZerosDc4_[3][4] = {{"1", "01", "001", "000"}, {"1", "01", "00"}, {"1", "0"}};
constexpr const char* kTotalZerosDc8_[7][8] = {
    {"1", "010", "011", "0010", "0011", "0001", "00001", "00000"},
    {"000", "01", "001", "100", "101", "110", "111"},
    {"000", "001", "01", "10", "110", "111"},
    {"110", "00", "01", "10", "111"},
    {"00", "01", "10", "11"},
    {"00", "01", "1"},
    {"0", "1"},
};
constexpr const char* kRunBefore_[7][15] = {
    {"1", "0"},
    {"1", "01", "00"},
    {"11", "10", "01", "00"},
    {"11", "10", "01", "001", "000"},
    {"11", "10", "011", "010", "001", "000"},
    {"11", "000", "001", "011", "010", "101", "100"},
    {"111", "110", "101", "100", "011", "010", "001", "0001", "00001", "000001", "0000001", "00000001",
     "000000001", "0000000001", "00000000001"},
};

/* The restricted-range coeff_token orders, as TotalCoeff * 4 + TrailingOnes. */
#define P_(tc, t1) uint8_t((tc)*4 + (t1))
constexpr uint8_t kRemapOrder_[3][61] = {
    {P_(1, 1),  P_(2, 2),  P_(3, 3),  P_(1, 0),  P_(2, 1),  P_(4, 3),  P_(3, 2),  P_(5, 3),  P_(2, 0),
     P_(3, 1),  P_(4, 2),  P_(6, 3),  P_(3, 0),  P_(4, 1),  P_(5, 2),  P_(7, 3),  P_(4, 0),  P_(5, 1),
     P_(6, 2),  P_(8, 3),  P_(5, 0),  P_(6, 1),  P_(7, 2),  P_(9, 3),  P_(6, 0),  P_(7, 1),  P_(8, 2),
     P_(10, 3), P_(7, 0),  P_(8, 1),  P_(9, 2),  P_(8, 0),  P_(9, 0),  P_(9, 1),  P_(10, 2), P_(11, 3),
     P_(10, 0), P_(10, 1), P_(11, 2), P_(12, 3), P_(11, 0), P_(11, 1), P_(12, 2), P_(13, 3), P_(12, 0),
     P_(12, 1), P_(13, 2), P_(14, 3), P_(13, 1), P_(13, 0), P_(14, 1), P_(14, 2), P_(15, 3), P_(14, 0),
     P_(15, 1), P_(15, 2), P_(16, 3), P_(15, 0), P_(16, 1), P_(16, 2), P_(16, 0)},
    {P_(1, 1),  P_(2, 2),  P_(3, 3),  P_(4, 3),  P_(2, 1),  P_(5, 3),  P_(1, 0),  P_(3, 1),  P_(3, 2),
     P_(6, 3),  P_(2, 0),  P_(4, 1),  P_(4, 2),  P_(7, 3),  P_(3, 0),  P_(5, 1),  P_(5, 2),  P_(8, 3),
     P_(4, 0),  P_(6, 1),  P_(6, 2),  P_(5, 0),  P_(6, 0),  P_(7, 1),  P_(7, 2),  P_(9, 3),  P_(7, 0),
     P_(8, 1),  P_(8, 2),  P_(10, 3), P_(8, 0),  P_(9, 1),  P_(9, 2),  P_(11, 3), P_(9, 0),  P_(10, 1),
     P_(10, 2), P_(12, 3), P_(10, 0), P_(11, 1), P_(11, 2), P_(11, 0), P_(12, 0), P_(12, 1), P_(12, 2),
     P_(13, 3), P_(13, 0), P_(13, 1), P_(13, 2), P_(14, 3), P_(14, 0), P_(14, 2), P_(15, 3), P_(14, 1),
     P_(15, 0), P_(15, 1), P_(15, 2), P_(16, 3), P_(16, 0), P_(16, 1), P_(16, 2)},
    {P_(1, 1),  P_(2, 2),  P_(3, 3),  P_(4, 3),  P_(5, 3),  P_(6, 3),  P_(7, 3),  P_(2, 1),  P_(3, 2),
     P_(8, 3),  P_(3, 1),  P_(4, 2),  P_(4, 1),  P_(5, 2),  P_(5, 1),  P_(1, 0),  P_(6, 1),  P_(6, 2),
     P_(9, 3),  P_(2, 0),  P_(7, 1),  P_(7, 2),  P_(3, 0),  P_(4, 0),  P_(8, 1),  P_(8, 2),  P_(10, 3),
     P_(5, 0),  P_(9, 2),  P_(6, 0),  P_(7, 0),  P_(8, 0),  P_(9, 1),  P_(10, 2), P_(11, 3), P_(9, 0),
     P_(10, 1), P_(11, 2), P_(12, 3), P_(10, 0), P_(11, 1), P_(12, 2), P_(13, 3), P_(11, 0), P_(12, 1),
     P_(13, 2), P_(12, 0), P_(13, 1), P_(13, 0), P_(14, 1), P_(14, 2), P_(14, 3), P_(14, 0), P_(15, 1),
     P_(15, 2), P_(15, 3), P_(15, 0), P_(16, 1), P_(16, 2), P_(16, 3), P_(16, 0)},
};
#undef P_

Vlc_ FromString_(const char* code)
{
    Vlc_ v = {0, 0};
    for (; *code != 0; ++code)
        v.bits = uint16_t(v.bits << 1 | uint32_t(*code - '0')), ++v.length;
    return v;
}

constexpr uint8_t kIdentity_[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

#if !defined(__SSE2__)
/* A bit per non-zero value of a row of four: adding 0x7FFF to a lane's low 15 bits carries into its top
   bit unless they are 0, and one multiplication gathers the four top bits (lane k to bit k). */
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "lane 0 is the low bits of the row");
inline uint32_t RowMask_(uint64_t x)
{
    const uint64_t top = (((x & 0x7FFF7FFF7FFF7FFFull) + 0x7FFF7FFF7FFF7FFFull) | x) & 0x8000800080008000ull;
    return uint32_t(((top >> 15) * 0x0001000200040008ull) >> 48);
}
#endif

/* A bit per non-zero value of a 4x4 block in raster order (row r, column c at bit 4r + c), rows at
   stride 4 or 8. Every x86-64 has SSE2; the saturating pack keeps a non-zero value non-zero. */
inline uint32_t RasterMask_(const int16_t* coeffs, int32_t stride)
{
#if defined(__SSE2__)
    __m128i top, bottom;
    if (stride == 4)
    {
        top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs));
        bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8));
    }
    else
    {
        top = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(coeffs)),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coeffs + stride)));
        bottom = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(coeffs + 2 * stride)),
                                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coeffs + 3 * stride)));
    }
    const __m128i zero = _mm_cmpeq_epi8(_mm_packs_epi16(top, bottom), _mm_setzero_si128());
    return uint32_t(_mm_movemask_epi8(zero)) ^ 0xFFFFu;
#else
    uint64_t rows[4];
    for (uint32_t r = 0; r < 4; ++r)
        memcpy(&rows[r], coeffs + r * uint32_t(stride), sizeof(rows[r]));
    if ((rows[0] | rows[1] | rows[2] | rows[3]) == 0)
        return 0;
    return RowMask_(rows[0]) | RowMask_(rows[1]) << 4 | RowMask_(rows[2]) << 8 | RowMask_(rows[3]) << 12;
#endif
}

/* A bit per non-zero value of a chroma DC's four levels. */
inline uint32_t DcMask_(const int16_t* coeffs)
{
#if defined(__SSE2__)
    const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coeffs));
    const __m128i zero = _mm_cmpeq_epi8(_mm_packs_epi16(row, row), _mm_setzero_si128());
    return (uint32_t(_mm_movemask_epi8(zero)) & 0xFu) ^ 0xFu;
#else
    uint64_t row;
    memcpy(&row, coeffs, sizeof(row));
    return RowMask_(row);
#endif
}

/* level_prefix, its 1 and level_suffix as one field, for a levelCode whose prefix is at most 15 (the
   escape with a 12-bit suffix): at most 28 bits, of which the value takes at most 13. False for the
   longer escapes. */
constexpr bool LevelField_(uint32_t levelCode, uint32_t suffixLength, uint32_t* value, uint32_t* length)
{
    if (suffixLength == 0 && levelCode < 14)
        return *value = 1, *length = levelCode + 1, true;
    if (suffixLength == 0 && levelCode < 30)
        return *value = 16u | (levelCode - 14), *length = 19, true; /* prefix 14 and the 4-bit suffix */
    if (suffixLength > 0 && levelCode < (15u << suffixLength))
    {
        *value = (1u << suffixLength) | (levelCode & ((1u << suffixLength) - 1));
        *length = (levelCode >> suffixLength) + 1 + suffixLength;
        return true;
    }
    /* Escapes: levelCode = base + level_suffix + 2^(prefix - 3) - 4096; prefix 15 has base + 4096 codes. */
    const uint32_t v = levelCode - (suffixLength == 0 ? 30u : (15u << suffixLength));
    if (v >= 4096)
        return false;
    *value = 4096u | v;
    *length = 28;
    return true;
}

/* Levels up to 32 in magnitude are nearly all of them; their codes are looked up. */
constexpr uint32_t kLevelCodes_ = 64;

struct Tables_
{
    Vlc_ token[5][68];
    Vlc_ totalZeros4x4[15][16], dc4[3][4], dc8[7][8];
    Vlc_ runBefore[16][16]; /* by zeros left, 1..15 */
    /* By suffixLength and levelCode: the level's bits (low 16), their length (next 8) and, for an
       unadjusted levelCode, the suffixLength after it (top 8). */
    uint32_t level[7][kLevelCodes_];
    uint8_t cbpCodeNum[2][48]; /* [inter][cbp] */
    /* Offsets of the 16 scan positions of a 4x4 block at the strides the coder uses. */
    uint8_t scan4[16], scan8[16];
    uint16_t scanOfRaster[2][256]; /* scan-order bits of the raster bits 0..7 and 8..15 of a 4x4 block */
    uint8_t scanOf8x8[64];         /* an 8x8 block's scan position of each raster position */
};

/* The coeff_token codes come from the reader itself, so that writer and reader cannot disagree:
   every 16-bit pattern is read once and each pair keeps the code that produced it. */
Tables_ MakeTables_()
{
    Tables_ t;
    memset(&t, 0, sizeof(t));
    /* Every pattern that starts with a code reads as that code, which keeps only those bits: the rest
       of the patterns it prefixes are skipped. */
    for (uint32_t column = 0; column < 5; ++column)
        for (uint32_t pattern = 0, next = 1; pattern < 65536; pattern = next, next = pattern + 1)
        {
            uint8_t bytes[8] = {uint8_t(pattern >> 8), uint8_t(pattern), 0, 0, 0, 0, 0, 0};
            ZelBitstream bs;
            ZelBitstreamConstruct(&bs, bytes, sizeof(bytes));
            uint32_t tc, t1;
            const uint32_t length = ZelCavlcCoeffToken_(&bs, column, &tc, &t1);
            if (length == 0 || length > 16 || tc > 16 || t1 > 3)
                continue;
            next = ((pattern >> (16 - length)) + 1) << (16 - length);
            Vlc_& v = t.token[column][4 * tc + t1];
            if (v.length == 0)
                v = {uint8_t(length), uint16_t(pattern >> (16 - length))};
        }
    /* The reader also accepts codes the standard leaves unassigned (15 zero bits at nC 0..1, 000010
       and 000111 at nC >= 8); other decoders refuse them, so the writer sends the assigned ones. */
    t.token[0][4 * 13 + 1] = {15, 1};
    t.token[3][0] = {6, 3};
    for (uint32_t i = 0; i < 15; ++i)
        for (uint32_t j = 0; j < 16 && kTotalZeros4x4_[i][j] != NULL; ++j)
            t.totalZeros4x4[i][j] = FromString_(kTotalZeros4x4_[i][j]);
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t j = 0; j < 4 && kTotalZerosDc4_[i][j] != NULL; ++j)
            t.dc4[i][j] = FromString_(kTotalZerosDc4_[i][j]);
    for (uint32_t i = 0; i < 7; ++i)
        for (uint32_t j = 0; j < 8 && kTotalZerosDc8_[i][j] != NULL; ++j)
            t.dc8[i][j] = FromString_(kTotalZerosDc8_[i][j]);
    for (uint32_t zerosLeft = 1; zerosLeft < 16; ++zerosLeft)
        for (uint32_t j = 0; j < 15 && kRunBefore_[(zerosLeft > 7 ? 7 : zerosLeft) - 1][j] != NULL; ++j)
            t.runBefore[zerosLeft][j] = FromString_(kRunBefore_[(zerosLeft > 7 ? 7 : zerosLeft) - 1][j]);
    for (uint32_t suffixLength = 0; suffixLength < 7; ++suffixLength)
        for (uint32_t levelCode = 0; levelCode < kLevelCodes_; ++levelCode)
        {
            uint32_t value = 0, length = 0;
            LevelField_(levelCode, suffixLength, &value, &length);
            const uint32_t magnitude = (levelCode + 2) / 2, next = suffixLength == 0 ? 1 : suffixLength;
            const uint32_t after = magnitude > (3u << (next - 1)) && next < 6 ? next + 1 : next;
            t.level[suffixLength][levelCode] = value | length << 16 | after << 24;
        }
    for (uint32_t inter = 0; inter < 2; ++inter)
        for (uint32_t codeNum = 0; codeNum < 48; ++codeNum)
            t.cbpCodeNum[inter][ZelH264CbpOfCodeNum[inter][codeNum]] = uint8_t(codeNum);
    for (uint32_t i = 0; i < 64; ++i)
        t.scanOf8x8[ZelH264Zigzag8x8[i]] = uint8_t(i);
    for (uint32_t i = 0; i < 16; ++i)
    {
        const uint32_t raster = ZelH264Zigzag4x4[i];
        t.scan4[i] = uint8_t(raster);
        t.scan8[i] = uint8_t((raster / 4) * 8 + raster % 4);
        for (uint32_t bits = 0; bits < 256; ++bits)
            if ((bits >> (raster % 8)) & 1)
                t.scanOfRaster[raster / 8][bits] = uint16_t(t.scanOfRaster[raster / 8][bits] | 1u << i);
    }
    return t;
}

const Tables_& T_()
{
    static const Tables_ tables = MakeTables_();
    return tables;
}

/* Each sub-block's non-zero mask of an 8x8 block (stride 8) in its own scan order: bit i of masks[b]
   for position 4i + b of the 8x8 scan. One pass over the block's non-zero values serves all four. */
inline void SubBlockMasks_(const Tables_& t, const int16_t* coeffs, uint32_t masks[4])
{
    uint64_t raster = 0;
#if defined(__SSE2__)
    for (uint32_t r = 0; r < 8; r += 2)
    {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * r));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * r + 8));
        const __m128i zero = _mm_cmpeq_epi8(_mm_packs_epi16(a, b), _mm_setzero_si128());
        raster |= uint64_t(uint32_t(_mm_movemask_epi8(zero)) ^ 0xFFFFu) << (8 * r);
    }
#else
    for (uint32_t i = 0; i < 64; ++i)
        raster |= uint64_t(coeffs[i] != 0) << i;
#endif
    masks[0] = masks[1] = masks[2] = masks[3] = 0;
    for (; raster != 0; raster &= raster - 1)
    {
        const uint32_t scan = t.scanOf8x8[__builtin_ctzll(raster)];
        masks[scan & 3] |= 1u << (scan >> 2);
    }
}

/* A block's fields gathered 64 bits at a time and stored 32 at a time from the byte that held the
   first bit, its written bits taken in first: every store is byte-aligned, and the bytes are those of
   writing each field on its own, as the writer only ever appends. */
struct Bits_
{
    ZelBitstream* bs;
    uint8_t* p;       /* the byte the pending bits start at */
    uint64_t pending; /* the low n bits; those above are stale */
    uint32_t n;       /* below 32 between calls */
    uint32_t begin;   /* bits of *p written before */

    explicit Bits_(ZelBitstream* to)
        : bs(to), p(to->data + to->bytePos), pending(0), n(uint32_t(to->bitOffset)), begin(n)
    {
        pending = uint32_t(*p) >> (8 - n);
    }

    /* value below 2^length, length at most 32 */
    inline void Put(uint32_t value, uint32_t length)
    {
        pending = pending << length | value;
        n += length;
        if (n >= 32)
        {
            n -= 32;
            const uint32_t word = __builtin_bswap32(uint32_t(pending >> n));
            memcpy(p, &word, 4);
            p += 4;
        }
    }
    inline void Put(Vlc_ v) { Put(v.bits, v.length); }
    inline uint32_t Total() const { return uint32_t(p - (bs->data + bs->bytePos)) * 8 + n - begin; }
    /* The last bits as a field of their own: the bits after them to the end of the fifth byte are 0. */
    inline uint32_t Flush()
    {
        const uint32_t total = Total();
        const uint32_t word = __builtin_bswap32(uint32_t(pending << (32 - n)));
        memcpy(p, &word, 4);
        p[4] = 0;
        bs->bitPos += total;
        bs->bytePos = bs->bitPos >> 3;
        bs->bitOffset = int32_t(bs->bitPos & 7);
        return total;
    }
};

/* level_prefix zeros and the closing 1. */
inline void PutPrefix_(Bits_& out, uint32_t prefix)
{
    for (; prefix > 16; prefix -= 16)
        out.Put(0, 16);
    out.Put(1, prefix + 1);
}

inline void PutLevel_(Bits_& out, uint32_t levelCode, uint32_t suffixLength)
{
    uint32_t value = 0, length = 0;
    if (LevelField_(levelCode, suffixLength, &value, &length))
        return out.Put(value, length);
    const uint32_t v = levelCode - (suffixLength == 0 ? 30u : (15u << suffixLength));
    uint32_t prefix = 15;
    while (v >= (1u << (prefix - 2)) - 4096u)
        ++prefix;
    const uint32_t suffix = v + 4096u - (1u << (prefix - 3));
    PutPrefix_(out, prefix);
    out.Put(suffix, prefix - 3);
}

inline uint32_t Put_(Bits_& out, uint32_t value, uint32_t length)
{
    out.Put(value, length);
    return length;
}

/* v at most 2^32 - 2: the zeros and v + 1 as one field when they fit in 32 bits. */
inline uint32_t PutUe_(Bits_& out, uint32_t v)
{
    const uint32_t code = v + 1;
    const uint32_t leading = 31u - uint32_t(__builtin_clz(code));
    if (leading > 15)
        out.Put(0, leading), out.Put(code, leading + 1);
    else
        out.Put(code, 2 * leading + 1);
    return 2 * leading + 1;
}

inline uint32_t PutSe_(Bits_& out, int32_t v)
{
    return PutUe_(out, v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * v));
}

/* te(v) of a ref_idx with range 1 is one inverted bit. */
inline uint32_t PutTe_(Bits_& out, uint32_t v, uint32_t range)
{
    return range == 1 ? Put_(out, v ? 0 : 1, 1) : PutUe_(out, v);
}

/* QP'c of every qp + offset an 8-bit QP and offset give, from -128 up, so that no bound is checked. */
struct ChromaQpTable_
{
    uint8_t qpc[256 + 128];
};

constexpr ChromaQpTable_ MakeChromaQp_()
{
    ChromaQpTable_ t{};
    for (int32_t i = 0; i < 256 + 128; ++i)
    {
        t.qpc[i] = uint8_t(ZelH264EncoderChromaQp(0, i - 128));
    }
    return t;
}

constexpr ChromaQpTable_ kChromaQp_ = MakeChromaQp_();

inline uint32_t ChromaQp_(uint8_t qp, int8_t offset)
{
    return kChromaQp_.qpc[qp + offset + 128];
}

/* The macroblock's three QPs from its luma QP. */
inline void SetQps_(ZelH264MbData* mb, uint8_t qp, const ZelH264Pps* pps)
{
    mb->qp[0] = qp;
    mb->qp[1] = uint8_t(ChromaQp_(qp, pps->chroma_qp_index_offset));
    mb->qp[2] = uint8_t(ChromaQp_(qp, pps->second_chroma_qp_index_offset));
}

bool IsInter_(uint8_t typeCode)
{
    return typeCode > ZEL_H264_MB_MAX_INTRA;
}

/* Each block's total_coeff and those of the neighbouring macroblocks' adjoining blocks, for nC, in
   grids with a row and a column in front: luma 5x5 from 0 (its first row the upper macroblock's bottom
   blocks, its first column the left one's right blocks), Cb and Cr 3x3 from 25 and 34. For each block
   (luma 0..15 in z-scan order, then Cb's and Cr's four): the grid places left of it, above it and its
   own. */
constexpr uint32_t kCountGrid_ = 43;

struct NcNeighbours_
{
    uint8_t a, b, self;
};

constexpr uint32_t ZScan_(uint32_t x, uint32_t y)
{
    return (y & 2) * 4 + (x & 2) * 2 + (y & 1) * 2 + (x & 1);
}

struct NcTable_
{
    NcNeighbours_ n[24];
    /* 4 * nC + the coeff_token column by the sum of the two neighbours' counts, a missing one counting
       0x80: both there, nC is their rounded mean, one there, its count, none, 0. Sized for any two
       bytes. */
    uint8_t code[0x200];
};

constexpr NcTable_ MakeNcNeighbours_()
{
    NcTable_ t{};
    for (uint32_t k = 0; k < 16; ++k)
    {
        const uint32_t x = 2 * ((k / 4) % 2) + k % 2, y = 2 * (k / 8) + (k % 4) / 2;
        t.n[k] = {uint8_t((y + 1) * 5 + x), uint8_t(y * 5 + x + 1), uint8_t((y + 1) * 5 + x + 1)};
    }
    for (uint32_t k = 16; k < 24; ++k)
    {
        const uint32_t base = k < 20 ? 25 : 34, x = k & 1, y = (k & 3) / 2;
        t.n[k] = {uint8_t(base + (y + 1) * 3 + x), uint8_t(base + y * 3 + x + 1),
                  uint8_t(base + (y + 1) * 3 + x + 1)};
    }
    for (uint32_t sum = 0; sum < 0x200; ++sum)
    {
        uint32_t nC = sum < 0x80 ? (sum + 1) >> 1 : sum & 0x7F;
        nC = nC > 16 ? 16 : nC; /* counts are at most 16 */
        t.code[sum] = uint8_t(4 * nC + (nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3));
    }
    return t;
}

constexpr NcTable_ kNcTable_ = MakeNcNeighbours_();
constexpr const NcNeighbours_* kNcNeighbours_ = kNcTable_.n;

/* The grids' edges from the left and upper macroblocks (an I_PCM one counts 16 everywhere), their
   insides 0. A neighbour outside the slice (NULL) is never read: another slice's thread may be
   writing it, and the blocks' flags keep its zeros out of nC. */
inline void LoadCounts_(uint8_t* counts, const ZelH264MbData* left, const ZelH264MbData* upper)
{
    memset(counts, 0, kCountGrid_);
    if (left != NULL)
    {
        const bool pcm = left->typeCode == ZEL_H264_MB_I_PCM;
        for (uint32_t i = 0; i < 4; ++i)
            counts[(i + 1) * 5] = pcm ? 16 : left->totalCoeff[ZScan_(3, i)];
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < 2; ++i)
                counts[25 + 9 * c + (i + 1) * 3] = pcm ? 16 : left->totalCoeff[16 + 4 * c + 2 * i + 1];
    }
    if (upper != NULL)
    {
        const bool pcm = upper->typeCode == ZEL_H264_MB_I_PCM;
        for (uint32_t i = 0; i < 4; ++i)
            counts[i + 1] = pcm ? 16 : upper->totalCoeff[ZScan_(i, 3)];
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < 2; ++i)
                counts[25 + 9 * c + i + 1] = pcm ? 16 : upper->totalCoeff[16 + 4 * c + 2 + i];
    }
}

/* 4 * nC + the coeff_token column, as the decoder's nC derivation gives it: a missing neighbour counts
   0x80, so that the sum tells which are there. */
inline uint32_t Nc_(const uint8_t* counts, uint32_t flags, const NcNeighbours_& n)
{
    const uint32_t a = (flags & ZEL_H264_AVAIL_LEFT) != 0 ? counts[n.a] : 0x80u;
    const uint32_t b = (flags & ZEL_H264_AVAIL_TOP) != 0 ? counts[n.b] : 0x80u;
    return kNcTable_.code[a + b];
}

/* One residual_block_cavlc() into the bits of the macroblock; inlined where the writer knows the
   block's kind and stride. */
__attribute__((always_inline)) inline void PutBlock_(Bits_& out, const Tables_& t, const int16_t* coeffs,
                                                     int32_t stride, uint32_t startIdx, uint32_t endIdx,
                                                     uint32_t kind, uint32_t table, uint32_t remapNc,
                                                     uint32_t remapMaxCoeff, uint32_t remapMaxTrailingOnes,
                                                     uint8_t* totalCoeff, bool is8x8, uint32_t subBlock,
                                                     const uint32_t* subMasks = NULL)
{
    /* A bit per non-zero position of the range, in scan order; a 4x4 block's levels and those of an
       8x8 block whose sub-block masks are given are read in place, other blocks are gathered first. */
    int16_t scan[16];
    uint32_t nonZero = 0;
    const uint32_t last = endIdx < 15 ? endIdx : 15;
    const uint8_t* at = NULL;
    uint32_t atStep = 1;
    if (kind != 4 && !is8x8 && (stride == 4 || stride == 8))
    {
        const uint32_t raster = RasterMask_(coeffs, stride);
        /* About half the blocks that come here have no level at all: their coeff_token alone. */
        if (raster == 0)
        {
            *totalCoeff = 0;
            out.Put(t.token[table > 4 ? 4 : table][0]);
            return;
        }
        at = stride == 8 ? t.scan8 : t.scan4;
        const uint32_t range = startIdx <= last ? ((2u << last) - 1) & ~((1u << startIdx) - 1) : 0u;
        nonZero = (t.scanOfRaster[0][raster & 0xFF] | t.scanOfRaster[1][raster >> 8]) & range;
    }
    else if (kind != 4 && is8x8 && stride == 8 && subMasks != NULL)
    {
        /* A fourth of an 8x8 block, every fourth scan position: at stride 8 the raster index is the
           offset, with no division by the block width. */
        const uint32_t range = startIdx <= last ? ((2u << last) - 1) & ~((1u << startIdx) - 1) : 0u;
        nonZero = subMasks[subBlock] & range;
        at = ZelH264Zigzag8x8 + subBlock;
        atStep = 4;
    }
    else if (kind == 4 && stride == 2)
    {
        /* A chroma DC's four levels lie in one row: read in place, their mask at once. */
        nonZero = DcMask_(coeffs) & (startIdx <= last ? ((2u << last) - 1) & ~((1u << startIdx) - 1) : 0u);
        at = kIdentity_;
    }
    else
        for (uint32_t i = startIdx; i <= last; ++i)
        {
            int32_t offset;
            if (kind == 4)
                offset = int32_t(i / 2) * stride + int32_t(i % 2);
            else
            {
                const uint32_t raster = is8x8 ? ZelH264Zigzag8x8[4 * i + subBlock] : ZelH264Zigzag4x4[i];
                const uint32_t width = is8x8 ? 8 : 4;
                offset = int32_t(raster / width) * stride + int32_t(raster % width);
            }
            scan[i] = coeffs[offset];
            nonZero |= uint32_t(scan[i] != 0) << i;
        }

    /* Levels highest frequency first, each with the zeros below it down to the next level (the lowest
       down to startIdx). */
    int32_t levels[16];
    uint32_t runs[16];
    uint32_t total = 0, totalZeros = 0, trailingOnes = 0, signs = 0;
    if (nonZero != 0)
    {
        uint32_t pos = 31u - uint32_t(__builtin_clz(nonZero));
        const uint32_t top = pos;
        const int16_t* from = at != NULL ? coeffs : scan;
        if (at == NULL)
            at = kIdentity_;
        /* Counted here: without POPCNT in the baseline instruction set a population count is a long
           sequence. */
        for (;;)
        {
            levels[total] = from[at[atStep * pos]];
            nonZero ^= 1u << pos;
            if (nonZero == 0)
            {
                runs[total++] = pos - startIdx;
                break;
            }
            const uint32_t next = 31u - uint32_t(__builtin_clz(nonZero));
            runs[total++] = pos - next - 1;
            pos = next;
        }
        totalZeros = top + 1 - startIdx - total;
        /* Up to three levels of magnitude 1 at the top end, their signs high bit first. */
        while (trailingOnes < 3 && trailingOnes < total && uint32_t(levels[trailingOnes] + 1) <= 2u)
            signs = signs << 1 | (levels[trailingOnes] < 0 ? 1u : 0u), ++trailingOnes;
    }

    uint32_t pair = 4 * total + trailingOnes;
    if ((remapNc | remapMaxCoeff | remapMaxTrailingOnes) != 0 && total > 0)
    {
        const uint32_t cls = remapNc < 2 ? 0 : remapNc < 4 ? 1 : 2;
        uint32_t counted = 0;
        for (uint32_t p = 0; p < 61; ++p)
        {
            const uint32_t tc = kRemapOrder_[cls][p] / 4, t1 = kRemapOrder_[cls][p] % 4;
            counted += tc < remapMaxCoeff && t1 < remapMaxTrailingOnes;
            if (kRemapOrder_[cls][p] == pair)
                break;
        }
        pair = kRemapOrder_[cls][counted - 1];
    }
    *totalCoeff = uint8_t(total);
    /* coeff_token and the trailing ones' signs in one field */
    const Vlc_ token = t.token[table > 4 ? 4 : table][pair];
    out.Put(uint32_t(token.bits) << trailingOnes | signs, token.length + trailingOnes);
    if (total == 0)
        return;

    uint32_t suffixLength = total > 10 && trailingOnes < 3 ? 1 : 0;
    /* The first level after fewer than three trailing ones cannot be of magnitude 1: its code is 2 less. */
    uint32_t adjust = trailingOnes < 3 ? 2 : 0;
    for (uint32_t i = trailingOnes; i < total; ++i, adjust = 0)
    {
        const int32_t level = levels[i];
        const uint32_t code = level > 0 ? uint32_t(2 * level - 2) : uint32_t(-2 * level - 1);
        if (code < kLevelCodes_)
        {
            const uint32_t field = t.level[suffixLength][code - adjust];
            out.Put(field & 0xFFFF, (field >> 16) & 0xFF);
            suffixLength = t.level[suffixLength][code] >> 24;
            continue;
        }
        PutLevel_(out, code - adjust, suffixLength);
        if (suffixLength == 0)
            suffixLength = 1;
        const uint32_t magnitude = uint32_t(level < 0 ? -level : level);
        if (magnitude > (3u << (suffixLength - 1)) && suffixLength < 6)
            ++suffixLength;
    }

    const uint32_t maxNumCoeff = kind == 4 ? 4 : endIdx - startIdx + 1;
    if (total < maxNumCoeff)
    {
        if (maxNumCoeff <= 4)
            out.Put(t.dc4[total + 4 - maxNumCoeff - 1][totalZeros]);
        else if (maxNumCoeff <= 8)
            out.Put(t.dc8[total + 8 - maxNumCoeff - 1][totalZeros]);
        else if (maxNumCoeff <= 14)
            out.Put(t.totalZeros4x4[total + 16 - maxNumCoeff - 1][totalZeros]);
        else
            out.Put(t.totalZeros4x4[total - 1][totalZeros]);
    }
    uint32_t zerosLeft = totalZeros;
    for (uint32_t i = 0; i + 1 < total && zerosLeft > 0; ++i)
    {
        out.Put(t.runBefore[zerosLeft][runs[i]]);
        zerosLeft -= runs[i];
    }
}

} // namespace

int32_t ZelH264EncoderMbQpDelta(uint32_t qp, uint32_t runningQp)
{
    const int32_t delta = int32_t(qp) - int32_t(runningQp);
    return delta > 25 ? delta - 52 : delta < -26 ? delta + 52 : delta;
}

uint32_t ZelPutResidualBlockCavlc(ZelBitstream* bs, const int16_t* coeffs, int32_t stride, uint32_t startIdx,
                                  uint32_t endIdx, uint32_t kind, uint32_t table, uint32_t remapNc,
                                  uint32_t remapMaxCoeff, uint32_t remapMaxTrailingOnes, uint8_t* totalCoeff,
                                  ZelBool is8x8, uint32_t subBlock)
{
    Bits_ out(bs);
    const Tables_& t = T_();
    uint32_t masks[4];
    const bool inPlace8x8 = kind != 4 && is8x8 && stride == 8;
    if (inPlace8x8)
        SubBlockMasks_(t, coeffs, masks);
    PutBlock_(out, t, coeffs, stride, startIdx, endIdx, kind, table, remapNc, remapMaxCoeff,
              remapMaxTrailingOnes, totalCoeff, is8x8 != 0, subBlock, inPlace8x8 ? masks : NULL);
    return out.Flush();
}

namespace
{

/* A coded macroblock: the skipped ones, most of a P slice, need none of this. */
__attribute__((noinline)) uint32_t PutCodedMb_(ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice,
                                               const uint8_t* lumaFlags, const uint8_t* chromaFlags,
                                               uint32_t mbAddr, uint32_t* residualBits, ZelBitstream* save,
                                               uint32_t* skipRun)
{
    ZelBitstream* bs = &slice->bs;
    ZelH264EncoderMbWork* work = &slice->work;
    const ZelH264SliceFields* h = &slice->header;
    ZelH264MbData* mbs = layer->mbCoding;
    ZelH264MbData* mb = &mbs[mbAddr];
    const ZelH264Pps* pps = layer->pps;
    const bool intraSlice = h->slice_type == 2 || h->slice_type == 12;
    const bool scalable = layer->dependencyId != 0 || layer->qualityId != 0;
    *residualBits = 0;

    /* The macroblock's fields, its skip run first, go out through one bit cache; every return
       flushes it. */
    Bits_ out(bs);
    uint32_t bits = 0;

    /* 1: the skip run, and the state the caller restores to take the macroblock back. */
    ZelBitstreamCopy(save, bs);
    if (!intraSlice)
    {
        /* Every coded macroblock of the slice follows its mb_skip_run, 0 included; a run of 0 goes
           with the macroblock when the caller takes it back, a longer one stays. */
        if (*skipRun == 0)
            out.Put(1, 1);
        else
        {
            save->bitPos += PutUe_(out, *skipRun);
            save->bytePos = save->bitPos >> 3;
            save->bitOffset = int32_t(save->bitPos & 7);
        }
        *skipRun = 0;
    }
    /* 2-3: base mode, mb_type and prediction. */
    if (scalable && h->adaptive_base_mode_flag)
        bits += Put_(out, mb->base_mode_flag, 1);
    const bool inter = IsInter_(mb->typeCode);
    const bool i16 = mb->typeCode == ZEL_H264_MB_I_16X16 && !mb->base_mode_flag;
    if (!mb->base_mode_flag)
    {
        bits += PutUe_(out, mb->mb_type);
        if (mb->typeCode == ZEL_H264_MB_I_NXN_4X4 || mb->typeCode == ZEL_H264_MB_I_NXN_8X8)
        {
            if (pps->transform_8x8_mode_flag)
                bits += Put_(out, mb->transform_size_8x8_flag, 1);
            const uint32_t blocks = mb->transform_size_8x8_flag ? 4 : 16;
            for (uint32_t k = 0; k < blocks; ++k)
            {
                const uint8_t code = work->intraModeCodes[k];
                bits += (code & 0x80) ? Put_(out, 1, 1) : Put_(out, code & 7, 4);
            }
            bits += PutUe_(out, mb->intra_chroma_pred_mode);
        }
        else if (mb->typeCode == ZEL_H264_MB_I_16X16)
            bits += PutUe_(out, mb->intra_chroma_pred_mode);
        else if (inter)
        {
            const uint32_t range = h->num_ref_idx_l0_active_minus1;
            const bool predictionFlags = scalable && h->adaptive_motion_prediction_flag;
            if (mb->mb_type < 3)
            {
                static const uint8_t kParts[3][2] = {{0, 0}, {0, 2}, {0, 1}};
                const uint32_t count = mb->mb_type == 0 ? 1 : 2;
                if (predictionFlags)
                    for (uint32_t p = 0; p < count; ++p)
                        bits += Put_(out, mb->motion_prediction_flag_l0[kParts[mb->mb_type][p]], 1);
                if (range != 0)
                    for (uint32_t p = 0; p < count; ++p)
                        if (!mb->motion_prediction_flag_l0[kParts[mb->mb_type][p]])
                            bits += PutTe_(out, mb->ref_idx_l0[kParts[mb->mb_type][p]], range);
                for (uint32_t p = 0; p < count; ++p)
                {
                    const ZelH264Mv d = mb->mvd[4 * kParts[mb->mb_type][p]];
                    bits += PutSe_(out, d.x) + PutSe_(out, d.y);
                }
            }
            else
            {
                for (uint32_t q = 0; q < 4; ++q)
                    bits += PutUe_(out, mb->sub_mb_type[q]);
                if (predictionFlags)
                    for (uint32_t q = 0; q < 4; ++q)
                        bits += Put_(out, mb->motion_prediction_flag_l0[q], 1);
                if (range != 0 && mb->mb_type != 4)
                    for (uint32_t q = 0; q < 4; ++q)
                        if (!mb->motion_prediction_flag_l0[q])
                            bits += PutTe_(out, mb->ref_idx_l0[q], range);
                static const uint8_t kSubs[4][5] = {{1, 0}, {2, 0, 2}, {2, 0, 1}, {4, 0, 1, 2, 3}};
                for (uint32_t q = 0; q < 4; ++q)
                    for (uint32_t s = 0; s < kSubs[mb->sub_mb_type[q] & 3][0]; ++s)
                    {
                        const ZelH264Mv d = mb->mvd[4 * q + kSubs[mb->sub_mb_type[q] & 3][1 + s]];
                        bits += PutSe_(out, d.x) + PutSe_(out, d.y);
                    }
            }
        }
    }
    /* 4: residual prediction. */
    if (h->adaptive_residual_prediction_flag && h->slice_type != 12 && (mb->base_mode_flag || inter))
        bits += Put_(out, mb->residual_prediction_flag, 1);
    if (h->scan_idx_end < h->scan_idx_start)
    {
        out.Flush();
        return bits;
    }

    /* 6-7: coded_block_pattern. */
    const Tables_& t = T_();
    const uint32_t start = h->scan_idx_start, end = h->scan_idx_end;
    const bool restricted = end - start < 15;
    if (!i16)
    {
        const uint32_t cbp = 16u * work->chromaState + (work->cbpLuma & 15u);
        mb->coded_block_pattern = uint8_t(cbp);
        if (layer->refLayerDqId != 255 && restricted)
        {
            const uint32_t predicted =
                (lumaFlags[0] & ZEL_H264_AVAIL_LEFT)  ? mbs[mbAddr - 1].coded_block_pattern
                : (lumaFlags[0] & ZEL_H264_AVAIL_TOP) ? mbs[mbAddr - layer->widthMbs].coded_block_pattern
                                                      : 0u;
            bits += PutUe_(out, cbp == predicted ? 0 : t.cbpCodeNum[inter || mb->base_mode_flag][cbp] + 1u);
        }
        else
            bits += PutUe_(out, t.cbpCodeNum[inter || mb->base_mode_flag][cbp]);
        if (cbp == 0)
        {
            SetQps_(mb, work->runningQp, pps);
            /* An I_NxN macroblock sent its flag and predicts with that transform size. */
            if (inter || mb->base_mode_flag)
                mb->transform_size_8x8_flag = 0;
            memset(mb->totalCoeff, 0, sizeof(mb->totalCoeff));
            out.Flush();
            return bits;
        }
    }
    /* 8: transform size and mb_qp_delta. */
    if ((inter || mb->base_mode_flag) && (work->cbpLuma & 15) != 0 && pps->transform_8x8_mode_flag &&
        (mb->base_mode_flag || (inter && work->noSub8x8)))
        bits += Put_(out, mb->transform_size_8x8_flag, 1);
    const int32_t delta = ZelH264EncoderMbQpDelta(mb->qp[0], work->runningQp);
    mb->mb_qp_delta = int8_t(delta);
    bits += PutSe_(out, delta);
    work->runningQp = mb->qp[0];

    /* 9: residual. Neighbour counts for nC come from this macroblock's blocks written before, or from
       the left and upper macroblocks, which a block's flags name only where they exist. */
    const uint32_t residualStart = out.Total();
    /* Block 0's flags tell whether the left and upper macroblocks are in the slice. */
    const ZelH264MbData* leftMb = (lumaFlags[0] & ZEL_H264_AVAIL_LEFT) != 0 ? &mbs[mbAddr - 1] : NULL;
    const ZelH264MbData* upperMb =
        (lumaFlags[0] & ZEL_H264_AVAIL_TOP) != 0 ? &mbs[mbAddr - layer->widthMbs] : NULL;
    uint8_t counts[kCountGrid_];
    auto nc = [&](uint32_t flags, uint32_t block) { return Nc_(counts, flags, kNcNeighbours_[block]); };
    auto remap = [&](uint32_t ncValue, uint32_t* a, uint32_t* b, uint32_t* c)
    {
        *a = *b = *c = 0;
        if (!restricted)
            return;
        *a = ncValue >= 8 ? 7 : ncValue;
        *b = end - start + 2;
        *c = *b < 4 ? *b : 4;
    };
    uint32_t lumaStart = start;
    memset(mb->totalCoeff, 0, sizeof(mb->totalCoeff));
    LoadCounts_(counts, leftMb, upperMb);
    if (i16 && start == 0)
    {
        const uint32_t code = nc(lumaFlags[0], 0);
        uint8_t count;
        PutBlock_(out, t, work->lumaDc, 4, 0, 15, 16, code % 4, 0, 0, 0, &count, false, 0);
        lumaStart = 1;
    }
    const uint32_t lumaBits = i16 ? ((work->cbpLuma & 15) ? 15u : 0u) : (work->cbpLuma & 15u);
    const bool luma8x8 = mb->transform_size_8x8_flag && !i16;
    /* The blocks after the DCs, with the full scan range as constants where the slice has it, so that
       the block writer's range arithmetic and remapping fold away. */
    const auto blocks = [&](auto full)
    {
        constexpr bool kFull = decltype(full)::value;
        const uint32_t last = kFull ? 15u : end;
        for (uint32_t q = 0; q < 4; ++q)
        {
            if (((lumaBits >> q) & 1) == 0)
                continue;
            uint32_t masks[4];
            if (luma8x8)
                SubBlockMasks_(t, work->lumaLevels + 64 * q, masks);
            for (uint32_t b = 0; b < 4; ++b)
            {
                const uint32_t k = 4 * q + b;
                const uint32_t code = nc(lumaFlags[k], k);
                uint8_t* count = &counts[kNcNeighbours_[k].self];
                uint32_t a = 0, bb = 0, c = 0;
                if (!kFull)
                    remap(code / 4, &a, &bb, &c);
                if (luma8x8)
                    PutBlock_(out, t, work->lumaLevels + 64 * q, 8, lumaStart, last, 16, code % 4, a, bb, c,
                              count, true, b, masks);
                else
                    PutBlock_(out, t, work->lumaLevels + ZelH264EncoderLumaLevelOffset(k), 8, lumaStart, last,
                              16, code % 4, a, bb, c, count, false, 0);
                mb->totalCoeff[k] = *count;
            }
        }
        if (work->chromaState != 0 && start == 0)
            for (uint32_t c = 0; c < 2; ++c)
            {
                uint8_t count;
                PutBlock_(out, t, work->chromaDc + 4 * c, 2, 0, 3, 4, 4, 0, 0, 0, &count, false, 0);
            }
        if (work->chromaState == 2 && last != 0)
            for (uint32_t c = 0; c < 2; ++c)
                for (uint32_t k = 0; k < 4; ++k)
                {
                    const uint32_t block = 16 + 4 * c + k;
                    const uint32_t code = nc(chromaFlags[k], block);
                    uint8_t* count = &counts[kNcNeighbours_[block].self];
                    uint32_t a = 0, bb = 0, cc = 0;
                    if (!kFull)
                        remap(code / 4, &a, &bb, &cc);
                    PutBlock_(out, t, work->chromaLevels + 64 * c + 16 * k, 4,
                              kFull       ? 1u
                              : start > 1 ? start
                                          : 1,
                              last, 16, code % 4, a, bb, cc, count, false, 0);
                    mb->totalCoeff[block] = *count;
                }
    };
    if (restricted)
        blocks(std::false_type{});
    else
        blocks(std::true_type{});
    const uint32_t residual = out.Flush() - residualStart;
    *residualBits = residual;
    return bits + residual;
}

} // namespace

uint32_t ZelPutMbDataCavlc(ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice, const uint8_t* lumaFlags,
                           const uint8_t* chromaFlags, uint32_t mbAddr, uint32_t* residualBits,
                           ZelBitstream* save, uint32_t* skipRun)
{
    ZelH264MbData* mb = &layer->mbCoding[mbAddr];
    const uint32_t sliceType = slice->header.slice_type;
    if (mb->typeCode == ZEL_H264_MB_P_SKIP && sliceType != 2 && sliceType != 12)
    {
        *residualBits = 0;
        SetQps_(mb, slice->work.runningQp, layer->pps);
        ++*skipRun;
        return 1;
    }
    return PutCodedMb_(layer, slice, lumaFlags, chromaFlags, mbAddr, residualBits, save, skipRun);
}
