/*
 * Decodes a baseline JPEG held in memory into I420 planes. ZelJpegToI420_ drives it: construct the
 * decoder, read the headers once, then decode one MCU after another and copy its blocks into the
 * planes. Each block goes through Huffman decoding, dequantisation and the inverse transform,
 * which exists in plain C, SSE4.1 and AVX2 forms. All steps share the decoder's read position, bit
 * buffer and error field. The first error stays set and makes later reads return 0, so callers may
 * read several fields and test once.
 */
#include "Zel/Video/Common/ZelJpegDecoder.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Video/Common/ZelVideoCommon.h"

#include <immintrin.h>
#include <string.h>

// Lets one function use SSE4.1 instructions while the rest of the file is built for the base
// processor. Such a function may only run where the processor has them.
#define SSE41_ __attribute__((target("sse4.1")))

namespace
{

// Maps the order in the stream to the row-major place in the block: entry 2 is 8, so the third
// value goes to row 1, column 0. Quantiser tables and coefficients are both stored through it,
// which is why they can be multiplied place by place.
const uint8_t kZigzag_[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                              41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                              30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

/* The typical tables of T.81 Annex K.3: code counts per length 1..16, then the values. */
const uint8_t kDcLumaCounts_[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kDcChromaCounts_[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
// Serves both DC tables, since the counts of each add up to 12.
const uint8_t kDcValues_[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// The sum is 162, the size of the value table below; the table builder copies as many values as
// the counts add up to, so the two must agree.
const uint8_t kAcLumaCounts_[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t kAcLumaValues_[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14,
    0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09,
    0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a,
    0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65,
    0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88,
    0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9,
    0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea,
    0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const uint8_t kAcChromaCounts_[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kAcChromaValues_[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32,
    0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16,
    0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39,
    0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86,
    0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8,
    0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9,
    0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// ZelJpegErrorName uses the error code as the index, so the order must follow the values of the
// ZEL_JPEG_ERROR codes.
const char* const kErrorNames_[] = {"Ok",
                                    "Unexpected end of stream",
                                    "Terminated scan",
                                    "Missing start of image marker",
                                    "Unsupported frame type",
                                    "Unsupported component sample precision",
                                    "Unsupported number of frame components",
                                    "Unsupported luma sampling factors",
                                    "Unsupported chroma sampling factors",
                                    "Invalid header data",
                                    "Invalid marker in entropy data",
                                    "Error decoding entropy data",
                                    "Invalid decoder object"};

// Keeps the low 16 bits, so 40000 becomes -25536. The vector forms drop high bits in the same way,
// and the C form must do so too if all forms are to give equal pixels.
inline int16_t Wrap16_(int32_t value)
{
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value)));
}

/* The 8-point transform; out[i * step] receives output i, each shifted right by 9 and kept in 16 bits. */
inline void Transform8_(const int16_t* in, int32_t inStep, int16_t* out, int32_t outStep)
{
    const int32_t x0 = in[0], x1 = in[inStep], x2 = in[2 * inStep], x3 = in[3 * inStep], x4 = in[4 * inStep],
                  x5 = in[5 * inStep], x6 = in[6 * inStep], x7 = in[7 * inStep];
    // The even inputs make c, m, e and f, the odd ones t0 to t3. The weights that reach any one
    // output add up to 1353 in size, so 16-bit inputs stay near 44 million and cannot overflow 32
    // bits.
    const int32_t c = 181 * (x0 + x4), m = 181 * (x0 - x4), e = 237 * x2 + 98 * x6, f = 98 * x2 - 237 * x6;
    const int32_t t0 = 251 * x1 + 213 * x3 + 142 * x5 + 50 * x7, t1 = 213 * x1 - 50 * x3 - 251 * x5 - 142 * x7,
                  t2 = 142 * x1 - 251 * x3 + 50 * x5 + 213 * x7, t3 = 50 * x1 - 142 * x3 + 213 * x5 - 251 * x7;
    // Outputs i and 7 - i share their even part and differ only in the sign of the odd part, which
    // halves the multiplications.
    const int32_t r[8] = {c + e + t0, m + f + t1, m - f + t2, c - e + t3, c - e - t3, m - f - t2, m + f - t1, c + e - t0};
    for (int i = 0; i < 8; ++i)
        out[i * outStep] = Wrap16_(r[i] >> 9);
}

// The plain form, rows first and then columns. Each pass cuts off low bits, so swapping the passes
// could change pixels. With only coefficient 0 set, to 80 after dequantising, the row pass gives
// 181 * 80 >> 9 = 28 along the first row, the column pass gives 181 * 28 >> 9 = 9 everywhere, and
// each pixel becomes 137.
void JpegIdctC_(uint8_t* out, const int16_t* coefficients, const int16_t* quantTable)
{
    int16_t block[64], rows[64], columns[64];
    for (int i = 0; i < 64; ++i)
        block[i] = Wrap16_(int32_t(coefficients[i]) * quantTable[i]);
    for (int r = 0; r < 8; ++r)
        Transform8_(block + 8 * r, 1, rows + 8 * r, 1);
    for (int c = 0; c < 8; ++c)
        Transform8_(rows + c, 8, columns + c, 8);
    for (int i = 0; i < 64; ++i)
    {
        const int32_t v = columns[i];
        // Moves the signed result to the range of a pixel and clamps it: -128 gives 0, 0 gives
        // 128, and 127 and above give 255.
        out[i] = v < -128 ? 0 : (v >= 128 ? 255 : static_cast<uint8_t>(v + 128));
    }
}

/* Two coefficients as the 16-bit pair of a multiply-add. */
SSE41_ inline __m128i Pair_(int32_t a, int32_t b)
{
    // The first number takes the low half and the second the high half. Going through uint16_t
    // stops the sign bits of a negative first number from spilling into the second: the pair 181,
    // -181 is 0xFF4B00B5.
    return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(a)) |
                                               static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16));
}

/* The transform of four lanes, from the 16-bit inputs interleaved in pairs (x0 x4, x2 x6, x1 x3, x5 x7):
   each sum of two products is one multiply-add, exact in 32 bits; each result is wrapped to 16 bits
   (sign-extended). */
SSE41_ inline void TransformPairs_(__m128i p04, __m128i p26, __m128i p13, __m128i p57, __m128i* out)
{
    // Each 32-bit lane holds one x0 and its x4, so a single multiply-add yields 181 * x0 + 181 *
    // x4 for four lanes. The order inside the pairs must match the order of the interleaved
    // inputs.
    const __m128i c = _mm_madd_epi16(p04, Pair_(181, 181)), m = _mm_madd_epi16(p04, Pair_(181, -181));
    const __m128i e = _mm_madd_epi16(p26, Pair_(237, 98)), f = _mm_madd_epi16(p26, Pair_(98, -237));
    const __m128i t0 = _mm_add_epi32(_mm_madd_epi16(p13, Pair_(251, 213)), _mm_madd_epi16(p57, Pair_(142, 50)));
    const __m128i t1 = _mm_add_epi32(_mm_madd_epi16(p13, Pair_(213, -50)), _mm_madd_epi16(p57, Pair_(-251, -142)));
    const __m128i t2 = _mm_add_epi32(_mm_madd_epi16(p13, Pair_(142, -251)), _mm_madd_epi16(p57, Pair_(50, 213)));
    const __m128i t3 = _mm_add_epi32(_mm_madd_epi16(p13, Pair_(50, -142)), _mm_madd_epi16(p57, Pair_(213, -251)));
    const __m128i ce = _mm_add_epi32(c, e), cme = _mm_sub_epi32(c, e), mf = _mm_add_epi32(m, f),
                  mmf = _mm_sub_epi32(m, f);
    const __m128i r[8] = {_mm_add_epi32(ce, t0),  _mm_add_epi32(mf, t1),  _mm_add_epi32(mmf, t2),
                          _mm_add_epi32(cme, t3), _mm_sub_epi32(cme, t3), _mm_sub_epi32(mmf, t2),
                          _mm_sub_epi32(mf, t1),  _mm_sub_epi32(ce, t0)};
    // The shift up by 16 and the arithmetic shift back do the work of Wrap16_. Without them the
    // later saturating pack would clamp a large value where the C form wraps it.
    for (int i = 0; i < 8; ++i)
        out[i] = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(r[i], 9), 16), 16);
}

/* Transforms the eight columns of an 8x8 block of 16-bit rows (lanes run along a row). */
SSE41_ inline void TransformColumns_(const __m128i* rows, __m128i* out)
{
    // The low unpacks cover columns 0 to 3 and land at even places of out, the high ones cover
    // columns 4 to 7 and land at odd places. Output row i is therefore the pair out[2 * i], out[2
    // * i + 1], which is what Pack_ expects.
    __m128i y[8];
    TransformPairs_(_mm_unpacklo_epi16(rows[0], rows[4]), _mm_unpacklo_epi16(rows[2], rows[6]),
                    _mm_unpacklo_epi16(rows[1], rows[3]), _mm_unpacklo_epi16(rows[5], rows[7]), y);
    for (int i = 0; i < 8; ++i)
        out[i * 2] = y[i];
    TransformPairs_(_mm_unpackhi_epi16(rows[0], rows[4]), _mm_unpackhi_epi16(rows[2], rows[6]),
                    _mm_unpackhi_epi16(rows[1], rows[3]), _mm_unpackhi_epi16(rows[5], rows[7]), y);
    for (int i = 0; i < 8; ++i)
        out[i * 2 + 1] = y[i];
}

// Interleaves by 16, then 32, then 64 bits, after which r[0] holds the first lane of each former
// row. All rows are read into temporaries before the first is written, so it can work in place.
SSE41_ inline void Transpose8x8_(__m128i* r)
{
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]),
                  a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]),
                  a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]),
                  a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2), b2 = _mm_unpacklo_epi32(a1, a3),
                  b3 = _mm_unpackhi_epi32(a1, a3), b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6),
                  b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4), r[1] = _mm_unpackhi_epi64(b0, b4), r[2] = _mm_unpacklo_epi64(b1, b5),
    r[3] = _mm_unpackhi_epi64(b1, b5), r[4] = _mm_unpacklo_epi64(b2, b6), r[5] = _mm_unpackhi_epi64(b2, b6),
    r[6] = _mm_unpacklo_epi64(b3, b7), r[7] = _mm_unpackhi_epi64(b3, b7);
}

/* Wrapped 32-bit halves (values already within 16 bits) back to eight 16-bit rows. */
SSE41_ inline void Pack_(const __m128i* halves, __m128i* rows)
{
    // The pack saturates, but values that already fit 16 bits pass unchanged.
    for (int i = 0; i < 8; ++i)
        rows[i] = _mm_packs_epi32(halves[2 * i], halves[2 * i + 1]);
}

SSE41_ void JpegIdctSse41i_(uint8_t* out, const int16_t* coefficients, const int16_t* quantTable)
{
    __m128i rows[8], halves[16];
    for (int i = 0; i < 8; ++i)
        rows[i] = _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * i)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(quantTable + 8 * i)));
    /* The row pass is the column pass of the transposed block. */
    Transpose8x8_(rows);
    // On the transposed block this runs along the original rows, so the pass order is the same as
    // in the C form.
    TransformColumns_(rows, halves);
    Pack_(halves, rows);
    // Turns the row results upright again. The second pass then runs down the true columns and
    // leaves the pixels in row order, with no third transpose.
    Transpose8x8_(rows);
    TransformColumns_(rows, halves);
    Pack_(halves, rows);
    // The saturating add keeps 32767 + 128 at 32767, which the unsigned pack turns into 255. A
    // plain add would wrap to a negative number and give 0.
    const __m128i bias = _mm_set1_epi16(128);
    // Two rows of eight make one 16-byte store, so out receives 64 bytes in a row without any
    // stride.
    for (int i = 0; i < 8; i += 2)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * i),
                         _mm_packus_epi16(_mm_adds_epi16(rows[i], bias), _mm_adds_epi16(rows[i + 1], bias)));
}

// As SSE41_, for AVX2: a function marked with it may only run where the processor has AVX2.
#define AVX2_ __attribute__((target("avx2")))

AVX2_ inline __m256i Pair256_(int32_t a, int32_t b)
{
    return _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(a)) |
                                                  static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16));
}

/* TransformPairs_ on eight lanes. */
AVX2_ inline void TransformPairs256_(__m256i p04, __m256i p26, __m256i p13, __m256i p57, __m256i* out)
{
    const __m256i c = _mm256_madd_epi16(p04, Pair256_(181, 181)), m = _mm256_madd_epi16(p04, Pair256_(181, -181));
    const __m256i e = _mm256_madd_epi16(p26, Pair256_(237, 98)), f = _mm256_madd_epi16(p26, Pair256_(98, -237));
    const __m256i t0 =
        _mm256_add_epi32(_mm256_madd_epi16(p13, Pair256_(251, 213)), _mm256_madd_epi16(p57, Pair256_(142, 50)));
    const __m256i t1 =
        _mm256_add_epi32(_mm256_madd_epi16(p13, Pair256_(213, -50)), _mm256_madd_epi16(p57, Pair256_(-251, -142)));
    const __m256i t2 =
        _mm256_add_epi32(_mm256_madd_epi16(p13, Pair256_(142, -251)), _mm256_madd_epi16(p57, Pair256_(50, 213)));
    const __m256i t3 =
        _mm256_add_epi32(_mm256_madd_epi16(p13, Pair256_(50, -142)), _mm256_madd_epi16(p57, Pair256_(213, -251)));
    const __m256i ce = _mm256_add_epi32(c, e), cme = _mm256_sub_epi32(c, e), mf = _mm256_add_epi32(m, f),
                  mmf = _mm256_sub_epi32(m, f);
    const __m256i r[8] = {_mm256_add_epi32(ce, t0),  _mm256_add_epi32(mf, t1),  _mm256_add_epi32(mmf, t2),
                          _mm256_add_epi32(cme, t3), _mm256_sub_epi32(cme, t3), _mm256_sub_epi32(mmf, t2),
                          _mm256_sub_epi32(mf, t1),  _mm256_sub_epi32(ce, t0)};
    for (int i = 0; i < 8; ++i)
        out[i] = _mm256_srai_epi32(_mm256_slli_epi32(_mm256_srai_epi32(r[i], 9), 16), 16);
}

/* TransformColumns_ and Pack_ with the left four columns in the low half of each vector and the
   right four in the high half, so that one transform covers all eight. */
/* A function rather than a lambda: the lambda's pointer conversion would be compiled without AVX. */
AVX2_ inline __m256i Both_(__m128i low, __m128i high)
{
    // The cast leaves the upper half undefined; the insert then fills it, so the whole vector is
    // defined on return.
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// Reads all the rows it needs before it writes any, so rows and out may be the same array, as the
// caller below has it.
AVX2_ inline void TransformColumns256_(const __m128i* rows, __m128i* out)
{
    const auto both = Both_;
    __m256i y[8];
    TransformPairs256_(both(_mm_unpacklo_epi16(rows[0], rows[4]), _mm_unpackhi_epi16(rows[0], rows[4])),
                       both(_mm_unpacklo_epi16(rows[2], rows[6]), _mm_unpackhi_epi16(rows[2], rows[6])),
                       both(_mm_unpacklo_epi16(rows[1], rows[3]), _mm_unpackhi_epi16(rows[1], rows[3])),
                       both(_mm_unpacklo_epi16(rows[5], rows[7]), _mm_unpackhi_epi16(rows[5], rows[7])), y);
    for (int i = 0; i < 8; i += 2)
    {
        // The 256-bit pack works inside each 128-bit half and so leaves the quarters as y[i] low,
        // y[i + 1] low, y[i] high, y[i + 1] high. The permute with 0xD8 swaps the middle two,
        // which makes each half one complete row.
        const __m256i pair = _mm256_permute4x64_epi64(_mm256_packs_epi32(y[i], y[i + 1]), 0xD8);
        out[i] = _mm256_castsi256_si128(pair);
        out[i + 1] = _mm256_extracti128_si256(pair, 1);
    }
}

// The same steps in the same order as the SSE4.1 form, with one transform call per pass in place
// of two.
AVX2_ void JpegIdctAvx2i_(uint8_t* out, const int16_t* coefficients, const int16_t* quantTable)
{
    __m128i rows[8];
    for (int i = 0; i < 8; ++i)
        rows[i] = _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * i)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(quantTable + 8 * i)));
    Transpose8x8_(rows);
    TransformColumns256_(rows, rows);
    Transpose8x8_(rows);
    TransformColumns256_(rows, rows);
    const __m128i bias = _mm_set1_epi16(128);
    for (int i = 0; i < 8; i += 2)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * i),
                         _mm_packus_epi16(_mm_adds_epi16(rows[i], bias), _mm_adds_epi16(rows[i + 1], bias)));
}

} // namespace

ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_VIDEO_KERNELS_JPEG)

void ZelJpegDownsampleChroma8x8To8x4_(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride)
{
    // Copies rows 0, 2, 4 and 6 and drops the others without averaging. It suits chroma that
    // already has half the width but still the full height.
    for (int r = 0; r < 4; ++r)
        memcpy(dst + r * dstStride, src + 2 * r * srcStride, 8);
}

void ZelJpegDownsampleChroma8x8To4x4_(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride)
{
    // Keeps every second sample of every second row, so source sample (2, 4) becomes (1, 2).
    // Nothing is averaged.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            dst[r * dstStride + c] = src[2 * r * srcStride + 2 * c];
}

namespace
{

/* Every stepX-th sample of every stepY-th row into a width x height area. */
void ZelJpegDecimateWxH_(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, uint32_t width,
                         uint32_t height, uint32_t stepX, uint32_t stepY)
{
    // Does the work of the fixed-size copies for an MCU cut by the picture's edge, where those
    // would write past the planes. A width or height of 0 copies nothing.
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c)
            dst[int32_t(r) * dstStride + c] = src[int32_t(r * stepY) * srcStride + c * stepX];
}

uint8_t ZelJpegDecoderReadByte_(ZelJpegDecoder* d)
{
    // After an error nothing more is consumed and the result is 0, so a 0 is data only while the
    // error is still OK.
    if (d->error != ZEL_JPEG_ERROR_OK)
        return 0;
    if (d->position >= d->length)
    {
        d->error = ZEL_JPEG_ERROR_END_OF_STREAM;
        return 0;
    }
    return d->data[d->position++];
}

uint32_t ZelJpegDecoderReadWord_(ZelJpegDecoder* d)
{
    // Big-endian: the bytes 0x01, 0x40 give 320. The high byte is read in a statement of its own
    // because C++ does not fix the order of two calls within one expression.
    const uint32_t high = ZelJpegDecoderReadByte_(d);
    return (high << 8) | ZelJpegDecoderReadByte_(d);
}

void ZelJpegDecoderSkip_(ZelJpegDecoder* d, uint32_t count)
{
    // Compares with the bytes that remain instead of adding first, so a large count cannot wrap. A
    // skip past the end stops at the end and sets no error; the next read does that.
    d->position = count > d->length - d->position ? d->length : d->position + count;
}

uint8_t ZelJpegDecoderNextMarker_(ZelJpegDecoder* d)
{
    // Skips everything up to the next 0xFF, so stray bytes between segments do no harm. Further
    // 0xFF bytes are padding: FF FF D8 returns 0xD8. If the data run out, the result is 0 and the
    // error is set.
    while (d->error == ZEL_JPEG_ERROR_OK && ZelJpegDecoderReadByte_(d) != 0xFF)
    {
    }
    uint8_t b = ZelJpegDecoderReadByte_(d);
    while (d->error == ZEL_JPEG_ERROR_OK && b == 0xFF)
        b = ZelJpegDecoderReadByte_(d);
    return b;
}

/* As above, but 0xFF 0x00 is entropy data. */
uint8_t ZelJpegDecoderNextEntropyMarker_(ZelJpegDecoder* d)
{
    for (;;)
    {
        const uint8_t b = ZelJpegDecoderNextMarker_(d);
        if (d->error != ZEL_JPEG_ERROR_OK || b != 0x00)
            return b;
    }
}

/* Appends whole entropy bytes (a stuffed 0xFF 0x00 as 0xFF) while there is room. It stops before a
   marker or the end of the data, so that their errors arise only once a bit past them is wanted. */
inline void ZelJpegDecoderRefill_(ZelJpegDecoder* d)
{
    /* Eight bytes without 0xFF among them are all data: take the whole bytes that fit at once. */
    if (d->bitsLeft <= 56 && d->length - d->position >= 8)
    {
        uint64_t w;
        memcpy(&w, d->data + d->position, 8);
        // A byte of 0xFF in w is a zero byte in ~w, and the expression is the usual test for a
        // zero byte in a word. A 0xFF may be a stuffed byte or a marker, so such a word is left to
        // the loop below.
        if (((~w - 0x0101010101010101ull) & w & 0x8080808080808080ull) == 0)
        {
            // Puts the first byte of the stream on top, since bits are taken from the high end.
            w = __builtin_bswap64(w);
            // From 1 to 8 bytes fit. With 20 bits left, n is 5 and the buffer then holds 60.
            const uint32_t n = (64 - d->bitsLeft) >> 3;
            // The left shift is split in two because n = 8 would otherwise shift a 64-bit value by
            // 64, which is undefined. Bits above bitsLeft are leftovers that readers mask off.
            d->bitBuffer = (d->bitBuffer << (8 * n - 1) << 1) | (w >> (64 - 8 * n));
            d->bitsLeft += 8 * n;
            d->position += n;
            return;
        }
    }
    while (d->bitsLeft <= 56 && d->position < d->length)
    {
        const uint8_t b = d->data[d->position];
        if (b == 0xFF)
        {
            // A marker, or a lone 0xFF at the end, stays unread, so the position never runs past a
            // marker. The restart handling in ZelJpegDecoderDecodeMcu depends on that.
            if (d->length - d->position < 2 || d->data[d->position + 1] != 0x00)
                return;
            // Steps over the 0xFF here and over its stuffed 0x00 below, while b still holds the
            // 0xFF to append.
            ++d->position;
        }
        ++d->position;
        d->bitBuffer = (d->bitBuffer << 8) | b;
        d->bitsLeft += 8;
    }
}

uint32_t ZelJpegDecoderReadBit_(ZelJpegDecoder* d)
{
    if (d->bitsLeft == 0)
        ZelJpegDecoderRefill_(d);
    // Still empty after a refill means that no entropy byte is left before the next marker or the
    // end of the data.
    if (d->bitsLeft == 0)
    {
        /* At a marker or the end: read it as one byte would be read, for its error. */
        const uint8_t b = ZelJpegDecoderReadByte_(d);
        if (b == 0xFF)
        {
            const uint8_t next = ZelJpegDecoderReadByte_(d);
            if (next == 0xDC)
            {
                // This marker carries a line count: its length word is read and dropped, the count
                // is kept, and the scan ends with an error code of its own.
                ZelJpegDecoderReadWord_(d);
                d->numberOfLines = ZelJpegDecoderReadWord_(d);
                if (d->error == ZEL_JPEG_ERROR_OK)
                    d->error = ZEL_JPEG_ERROR_TERMINATED_SCAN;
            }
            else if (next != 0x00 && d->error == ZEL_JPEG_ERROR_OK)
                d->error = ZEL_JPEG_ERROR_MARKER;
        }
        if (d->error != ZEL_JPEG_ERROR_OK)
            return 0;
        d->bitBuffer = b;
        d->bitsLeft = 8;
    }
    --d->bitsLeft;
    return uint32_t(d->bitBuffer >> d->bitsLeft) & 1u;
}

int32_t ZelJpegDecoderReceive_(ZelJpegDecoder* d, uint32_t bits)
{
    if (bits == 0)
        return 0;
    // Refills only when short, as most calls find their bits in the buffer.
    if (d->bitsLeft < bits)
        ZelJpegDecoderRefill_(d);
    if (d->bitsLeft >= bits && d->error == ZEL_JPEG_ERROR_OK)
    {
        d->bitsLeft -= bits;
        // Takes the bits from the top of what is left and masks away those already used, in one
        // step.
        return int32_t(uint32_t(d->bitBuffer >> d->bitsLeft) & ((1u << bits) - 1u));
    }
    // Too few bits remain before a marker or the end. Going bit by bit sets the error that belongs
    // to the first bit that is missing; the value is then incomplete, so callers test the error
    // first.
    int32_t value = 0;
    for (uint32_t i = 0; i < bits && d->error == ZEL_JPEG_ERROR_OK; ++i)
        value = (value << 1) | int32_t(ZelJpegDecoderReadBit_(d));
    return value;
}

int32_t ZelJpegExtend_(int32_t value, uint32_t bits)
{
    // Values whose top bit is clear stand for negative numbers. With 3 bits, 4 to 7 stay as they
    // are, while 0 to 3 become -7 to -4.
    return bits == 0 || value >= (1 << (bits - 1)) ? value : value - (1 << bits) + 1;
}

uint8_t ZelJpegDecoderDecodeHuffman_(ZelJpegDecoder* d, const ZelJpegHuffmanTable* table)
{
    // 16 bits is the longest code, so with that many at hand any code can be resolved without a
    // further read.
    if (d->bitsLeft < 16)
        ZelJpegDecoderRefill_(d);
    if (d->bitsLeft >= 16 && d->error == ZEL_JPEG_ERROR_OK)
    {
        /* The same walk as bit by bit below, over the next 16 bits at once. */
        const int32_t next = int32_t(uint32_t(d->bitBuffer >> (d->bitsLeft - 16)) & 0xFFFFu);
        // The top 9 bits pick an entry with the code length in the high byte and the value in the
        // low one. A real entry has a length of at least 1, so 0 can mean that the table has no
        // answer.
        const uint32_t fast = table->fast[next >> 7];
        if (fast != 0)
        {
            d->bitsLeft -= fast >> 8;
            return uint8_t(fast);
        }
        // The first length whose prefix does not exceed maxCode is the code's length. With the
        // default luma DC table, the bits 011 fail at lengths 1 and 2; at length 3 the code is 3,
        // minCode is 2 and valueIndex is 1, so the index is 1 + 3 - 2 = 2.
        for (uint32_t length = 1; length <= 16; ++length)
        {
            const int32_t code = next >> (16 - length);
            if (code <= table->maxCode[length])
            {
                const int32_t index = table->valueIndex[length] + code - table->minCode[length];
                // Keeps the read within the values that the table really has.
                if (index < 0 || uint32_t(index) >= table->count)
                    break;
                d->bitsLeft -= length;
                return table->values[index];
            }
        }
        d->error = ZEL_JPEG_ERROR_ENTROPY;
        return 0;
    }
    // Fewer than 16 bits remain, yet a short code may still be complete. Reading bit by bit lets
    // the last codes before a marker decode, and fails only when a missing bit is needed.
    int32_t code = 0;
    for (uint32_t length = 1; length <= 16 && d->error == ZEL_JPEG_ERROR_OK; ++length)
    {
        code = (code << 1) | int32_t(ZelJpegDecoderReadBit_(d));
        if (d->error == ZEL_JPEG_ERROR_OK && code <= table->maxCode[length])
        {
            const int32_t index = table->valueIndex[length] + code - table->minCode[length];
            if (index >= 0 && uint32_t(index) < table->count)
                return table->values[index];
            // A bad index ends the search and is reported below as an entropy error.
            break;
        }
    }
    if (d->error == ZEL_JPEG_ERROR_OK)
        d->error = ZEL_JPEG_ERROR_ENTROPY;
    return 0;
}

/* T.81 Annex C: canonical codes from the counts per length. */
void ZelJpegBuildHuffmanTable_(ZelJpegHuffmanTable* table, const uint8_t* counts, const uint8_t* values)
{
    uint32_t total = 0;
    int32_t code = 0;
    for (uint32_t length = 1; length <= 16; ++length)
    {
        const uint32_t n = counts[length - 1];
        table->valueIndex[length] = int32_t(total);
        table->minCode[length] = code;
        // A length without codes gets -1, which no prefix can be at or below, so the walks pass
        // over it.
        table->maxCode[length] = n == 0 ? -1 : code + int32_t(n) - 1;
        // The next length starts at the code after the last one, with a zero bit appended. For
        // counts 0, 1, 5 the codes are 0 at length 2 and 2 to 6 at length 3.
        code = (code + int32_t(n)) << 1;
        total += n;
    }
    table->count = total;
    // The values array of the caller and the table's own must hold total entries; the marker
    // parser refuses more than 256 before it calls.
    memcpy(table->values, values, total);
    /* Each 10-bit prefix walked as the decoder walks it; a miss or a bad index is left to the walk.
       The 9-bit table keeps the codes of up to 9 bits, which depend on the first 9 bits alone. */
    for (int32_t prefix = 0; prefix < 1024; ++prefix)
    {
        uint32_t length = 0, value = 0;
        for (uint32_t l = 1; l <= 10; ++l)
        {
            const int32_t c = prefix >> (10 - l);
            if (c > table->maxCode[l])
                continue;
            const int32_t index = table->valueIndex[l] + c - table->minCode[l];
            if (index >= 0 && uint32_t(index) < total)
                length = l, value = values[index];
            break;
        }
        // Two neighbouring 10-bit prefixes share their first 9 bits, so one write per even prefix
        // is enough. Codes of 10 bits or more get 0 and go to the walk.
        if ((prefix & 1) == 0)
            table->fast[prefix >> 1] = length != 0 && length <= 9 ? uint16_t(length << 8 | value) : 0;
        // For an AC code the low four bits of the value say how many extra bits follow it.
        const uint32_t size = value & 0x0Fu;
        if (length == 0)
            table->fastAc[prefix] = 0;
        else if (length + size > 10)
            table->fastAc[prefix] = length | 0x80u | value << 8;
        else
        {
            // The extra bits sit right behind the code. A 4-bit code with 2 extra bits has them at
            // shift 10 - 4 - 2 = 4, and the entry records 6 bits to consume.
            const int32_t bits = int32_t(uint32_t(prefix) >> (10 - length - size) & ((1u << size) - 1u));
            // Low byte: bits to consume; second byte: run and size; upper half: the finished
            // signed coefficient. The cast to uint16_t keeps a negative one from overwriting its
            // neighbours in the sum of fields.
            table->fastAc[prefix] = (length + size) | value << 8 |
                                    uint32_t(uint16_t(Wrap16_(ZelJpegExtend_(bits, size)))) << 16;
        }
    }
}

ZelBool ZelJpegIsFrameMarker_(uint8_t marker)
{
    // C4, C8 and CC lie within the range of frame markers but do not start a frame. C4, for one,
    // brings Huffman tables and must reach ZelJpegDecoderProcessMarker_.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

void ZelJpegDecoderProcessMarker_(ZelJpegDecoder* d, uint8_t marker)
{
    const uint32_t length = ZelJpegDecoderReadWord_(d);
    if (d->error != ZEL_JPEG_ERROR_OK)
        return;
    // The length counts its own two bytes. One below 2 is taken as an empty segment, which also
    // keeps the subtraction from wrapping.
    const uint32_t end = length < 2 ? d->position : d->position + (length - 2);
    switch (marker)
    {
    case 0xC4:
        // One segment may hold several tables, one behind the other.
        while (d->error == ZEL_JPEG_ERROR_OK && d->position < end)
        {
            const uint8_t classAndNumber = ZelJpegDecoderReadByte_(d);
            const uint32_t tableClass = classAndNumber >> 4, number = classAndNumber & 0x0Fu;
            /* Baseline has two tables of each class, as the scan header's selectors say: a DC table 2
               or 3 would land on the AC slots. */
            if (d->error == ZEL_JPEG_ERROR_OK && (tableClass > 1 || number > 1))
            {
                ZelLogPrintf(ZEL_LOGLEVEL_WARNING, ZelVideoCommonGetLogCategory(), __FILE__, __LINE__, __func__,
                             "JPEG Huffman table of class %u, number %u refused", (unsigned)tableClass,
                             (unsigned)number);
                d->error = ZEL_JPEG_ERROR_HEADER;
                return;
            }
            // DC tables 0 and 1 take slots 0 and 1, AC tables 0 and 1 take slots 2 and 3. The
            // block decoder adds the same 2 to its AC selector.
            const uint32_t slot = number + 2u * tableClass;
            uint8_t counts[16], values[256];
            uint32_t total = 0;
            for (uint8_t& c : counts)
                total += (c = ZelJpegDecoderReadByte_(d));
            // Sixteen counts of up to 255 can add up to 4080, far more than the array holds, so
            // this must come before the copy.
            if (total > 256)
            {
                // An error from reading the counts is older and wins over the header error.
                d->error = d->error != ZEL_JPEG_ERROR_OK ? d->error : ZEL_JPEG_ERROR_HEADER;
                return;
            }
            /* The values in one copy: read byte by byte, GCC took the vectorised loop's last
               block for a write past the array. */
            if (d->error == ZEL_JPEG_ERROR_OK && d->length - d->position < total)
            {
                d->position = d->length;
                d->error = ZEL_JPEG_ERROR_END_OF_STREAM;
            }
            else if (d->error == ZEL_JPEG_ERROR_OK)
            {
                memcpy(values, d->data + d->position, total);
                d->position += total;
            }
            // Only a table read in full replaces the old one in its slot.
            if (d->error == ZEL_JPEG_ERROR_OK)
                ZelJpegBuildHuffmanTable_(&d->huffmanTables[slot], counts, values);
        }
        return;
    case 0xDB:
        while (d->error == ZEL_JPEG_ERROR_OK && d->position < end)
        {
            const uint8_t precisionAndNumber = ZelJpegDecoderReadByte_(d);
            const uint32_t number = precisionAndNumber & 0x0Fu;
            if (number > 3)
            {
                d->error = d->error != ZEL_JPEG_ERROR_OK ? d->error : ZEL_JPEG_ERROR_HEADER;
                return;
            }
            // Entries come in zig-zag order and are stored row by row. A non-zero high half of the
            // first byte means two bytes per entry, otherwise one.
            for (uint32_t k = 0; k < 64; ++k)
                d->quantTables[number][kZigzag_[k]] =
                    (precisionAndNumber >> 4) != 0 ? Wrap16_(int32_t(ZelJpegDecoderReadWord_(d)))
                                                   : int16_t(ZelJpegDecoderReadByte_(d));
        }
        return;
    case 0xDD:
        d->restartInterval = ZelJpegDecoderReadWord_(d);
        break;
    case 0xDC:
        d->numberOfLines = ZelJpegDecoderReadWord_(d);
        break;
    default:
        break;
    }
    // Passes over the body of segments not handled here, and over whatever is left of those that
    // are, so that the marker search resumes behind the segment.
    if (d->error == ZEL_JPEG_ERROR_OK && d->position < end)
        ZelJpegDecoderSkip_(d, end - d->position);
}

ZelBool ZelJpegDecoderFail_(ZelJpegDecoder* d, uint32_t error)
{
    // The first error is the cause and is kept. The result is always false, so a caller can fail
    // and return in one statement.
    if (d->error == ZEL_JPEG_ERROR_OK)
        d->error = error;
    return ZEL_FALSE;
}

ZelBool ZelJpegDecoderReadFrameHeader_(ZelJpegDecoder* d)
{
    ZelJpegDecoderReadWord_(d);
    // If the data end here the read gives 0 and this branch is taken as well; the end-of-stream
    // error is already set, and ZelJpegDecoderFail_ leaves it.
    if (ZelJpegDecoderReadByte_(d) != 8)
        return ZelJpegDecoderFail_(d, ZEL_JPEG_ERROR_PRECISION);
    d->height = ZelJpegDecoderReadWord_(d);
    d->width = ZelJpegDecoderReadWord_(d);
    d->numComponents = ZelJpegDecoderReadByte_(d);
    if (d->error != ZEL_JPEG_ERROR_OK)
        return ZEL_FALSE;
    if (d->numComponents != 3)
        return ZelJpegDecoderFail_(d, ZEL_JPEG_ERROR_COMPONENTS);
    /* Outside input: bound the picture before anything is laid out for it. */
    if (d->width == 0 || d->height == 0 || d->width > ZEL_JPEG_MAX_SIDE || d->height > ZEL_JPEG_MAX_SIDE)
        return ZelJpegDecoderFail_(d, ZEL_JPEG_ERROR_HEADER);
    // Starting at 1 keeps the divisions below defined even if the factors read are 0.
    uint32_t hMax = 1, vMax = 1;
    for (ZelJpegFrameComponent& c : d->components)
    {
        c.identifier = ZelJpegDecoderReadByte_(d);
        const uint8_t factors = ZelJpegDecoderReadByte_(d);
        c.horizontal = factors >> 4, c.vertical = factors & 0x0F;
        c.quantTable = ZelJpegDecoderReadByte_(d);
        // The number later indexes the four quantiser tables without another check.
        if (c.quantTable > 3)
            return ZelJpegDecoderFail_(d, ZEL_JPEG_ERROR_HEADER);
        hMax = c.horizontal > hMax ? c.horizontal : hMax;
        vMax = c.vertical > vMax ? c.vertical : vMax;
    }
    if (d->error != ZEL_JPEG_ERROR_OK)
        return ZEL_FALSE;
    for (ZelJpegFrameComponent& c : d->components)
    {
        // Rounds up: with a width of 101 and half the horizontal factor, a component is 51 samples
        // wide.
        c.width = (c.horizontal * d->width + hMax - 1) / hMax;
        c.height = (c.vertical * d->height + vMax - 1) / vMax;
    }
    // With both chroma components at 1x1, the luma factors alone decide the layout, and an MCU has
    // at most 4 + 1 + 1 = 6 blocks.
    for (int i = 1; i < 3; ++i)
        if (d->components[i].horizontal != 1 || d->components[i].vertical != 1)
            return ZelJpegDecoderFail_(d, ZEL_JPEG_ERROR_CHROMA_SAMPLING);
    const uint32_t h = d->components[0].horizontal, v = d->components[0].vertical;
    // The mode records luma blocks across by down: 4 is 2x2, 2 is 2x1, 3 is 1x2 and 1 is 1x1.
    if (h == 2 && v == 2)
        d->samplingMode = 4;
    else if (h == 2 && v == 1)
        d->samplingMode = 2;
    else if (h == 1 && v == 2)
        d->samplingMode = 3;
    else if (h == 1 && v == 1)
        d->samplingMode = 1;
    else
        return ZelJpegDecoderFail_(d, ZEL_JPEG_ERROR_LUMA_SAMPLING);
    d->mcuWidth = 8 * h, d->mcuHeight = 8 * v;
    // Partial MCUs at the right and bottom count as whole ones, as they are coded in full: 100
    // pixels at 16 per MCU make 7.
    d->mcusPerRow = (d->components[0].width + d->mcuWidth - 1) / d->mcuWidth;
    d->mcuRows = (d->components[0].height + d->mcuHeight - 1) / d->mcuHeight;
    return ZEL_TRUE;
}

ZelBool ZelJpegDecoderReadScanHeader_(ZelJpegDecoder* d)
{
    ZelJpegDecoderReadWord_(d);
    d->scanComponentCount = ZelJpegDecoderReadByte_(d);
    if (d->error != ZEL_JPEG_ERROR_OK)
        return ZEL_FALSE;
    if (d->scanComponentCount != 3)
        return ZelJpegDecoderFail_(d, ZEL_JPEG_ERROR_COMPONENTS);
    // One bit per frame component already named by this scan.
    uint32_t seen = 0;
    for (ZelJpegScanComponent& s : d->scanComponents)
    {
        s.identifier = ZelJpegDecoderReadByte_(d);
        const uint8_t tables = ZelJpegDecoderReadByte_(d);
        s.dcTable = tables >> 4, s.acTable = tables & 0x0F;
        // Finds the frame component with this identifier; 3 means there is none.
        uint32_t component = 0;
        while (component < 3 && d->components[component].identifier != s.identifier)
            ++component;
        /* Each frame component once: a repeated one would overrun the MCU's six blocks. Baseline
           allows two tables of each class. */
        if (component == 3 || (seen & (1u << component)) != 0 || s.dcTable > 1 || s.acTable > 1)
            return ZelJpegDecoderFail_(d, ZEL_JPEG_ERROR_HEADER);
        seen |= 1u << component;
    }
    d->spectralStart = ZelJpegDecoderReadByte_(d);
    d->spectralEnd = ZelJpegDecoderReadByte_(d);
    d->approximation = ZelJpegDecoderReadByte_(d);
    return d->error == ZEL_JPEG_ERROR_OK;
}

ZelBool ZelJpegDecoderDecodeBlock_(ZelJpegDecoder* d, uint32_t component, const ZelJpegScanComponent* scan,
                                   uint8_t* out)
{
    // Starts at zero because runs only move the index on and an early end leaves the tail
    // untouched.
    int16_t coefficients[64] = {};
    /* The bit buffer is kept in locals while codes are taken here, and handed back to the decoder
       around every call that reads it. With 25 bits at hand (a code of up to 9 bits and its value
       of up to 16) a short code is taken here, as the calls would take it. */
    if (d->bitsLeft < 25)
        ZelJpegDecoderRefill_(d);
    uint64_t buffer = d->bitBuffer;
    uint32_t left = d->bitsLeft;
    const ZelJpegHuffmanTable* dc = &d->huffmanTables[scan->dcTable];
    // The code table alone serves here, as the DC difference can take up to 16 more bits. With
    // fewer than 25 bits at hand the entry is taken as 0, which leads to the slow path.
    const uint32_t dcFast = left >= 25 ? dc->fast[uint32_t(buffer >> (left - 9)) & 0x1FFu] : 0u;
    int32_t diff;
    if (dcFast != 0 && (dcFast & 0xFFu) <= 16)
    {
        const uint32_t category = dcFast & 0xFFu;
        left -= dcFast >> 8;
        left -= category;
        diff = ZelJpegExtend_(int32_t(uint32_t(buffer >> left) & ((1u << category) - 1u)), category);
    }
    else
    {
        // No bit has been taken from the locals yet, so the decoder's own copy is still current
        // and needs no write-back first.
        const uint32_t category = ZelJpegDecoderDecodeHuffman_(d, dc);
        if (category > 16)
            return ZelJpegDecoderFail_(d, ZEL_JPEG_ERROR_ENTROPY);
        diff = ZelJpegExtend_(ZelJpegDecoderReceive_(d, category), category);
        if (d->error != ZEL_JPEG_ERROR_OK)
            return ZEL_FALSE;
        // The calls moved the decoder's copy on, so the locals must be loaded again or bits would
        // be used twice.
        buffer = d->bitBuffer, left = d->bitsLeft;
    }
    // DC is coded as the difference from the previous block of the same component: differences 5
    // and -2 after a restart give 5 and then 3.
    d->dcPredictors[component] = Wrap16_(d->dcPredictors[component] + diff);
    coefficients[0] = d->dcPredictors[component];
    /* The scan entry's own AC selector: baseline pairs any DC table with any AC table. */
    const ZelJpegHuffmanTable* ac = &d->huffmanTables[scan->acTable + 2];
    // k is the zig-zag index of the next coefficient. It starts behind the DC value and moves by
    // the run plus one, hence no step in the loop header.
    for (uint32_t k = 1; k < 64;)
    {
        if (left < 25)
        {
            d->bitBuffer = buffer, d->bitsLeft = left;
            ZelJpegDecoderRefill_(d);
            buffer = d->bitBuffer, left = d->bitsLeft;
        }
        uint32_t fast = 0;
        if (left >= 25)
        {
            /* Most codes come with their value from one look-up. */
            fast = ac->fastAc[uint32_t(buffer >> (left - 10)) & 0x3FFu];
            // A clear 0x80 flag means that the entry includes the coefficient and that its bit
            // count covers code and value together.
            if (fast != 0 && (fast & 0x80u) == 0)
            {
                left -= fast & 0x1Fu;
                const uint32_t run = (fast >> 12) & 0x0Fu;
                if ((fast & 0x0F00u) == 0)
                {
                    // With size 0, a run of 15 stands for 16 zeros and any other run ends the
                    // block.
                    if (run != 15)
                        break;
                    k += 16;
                    continue;
                }
                k += run;
                // Tested before the store, since a run from corrupt data could carry the index
                // past the block.
                if (k > 63)
                {
                    d->bitBuffer = buffer, d->bitsLeft = left;
                    return ZelJpegDecoderFail_(d, ZEL_JPEG_ERROR_ENTROPY);
                }
                coefficients[kZigzag_[k]] = int16_t(fast >> 16);
                ++k;
                continue;
            }
        }
        uint8_t rs;
        // The table knew the code but not its value. A code of up to 10 bits and a value of up to
        // 15 fit in the 25 bits checked above, so no refill is needed between them.
        if (fast != 0)
        {
            left -= fast & 0x1Fu;
            rs = uint8_t(fast >> 8);
        }
        else
        {
            // The call reads and moves the decoder's copy, so the locals go in before it and come
            // back after it.
            d->bitBuffer = buffer, d->bitsLeft = left;
            rs = ZelJpegDecoderDecodeHuffman_(d, ac);
            buffer = d->bitBuffer, left = d->bitsLeft;
            if (d->error != ZEL_JPEG_ERROR_OK)
                return ZEL_FALSE;
        }
        const uint32_t run = rs >> 4, size = rs & 0x0F;
        if (size == 0)
        {
            if (run != 15)
                break;
            k += 16;
            continue;
        }
        k += run;
        if (k > 63)
        {
            d->bitBuffer = buffer, d->bitsLeft = left;
            return ZelJpegDecoderFail_(d, ZEL_JPEG_ERROR_ENTROPY);
        }
        int32_t value;
        if (fast != 0)
        {
            left -= size;
            value = int32_t(uint32_t(buffer >> left) & ((1u << size) - 1u));
        }
        else
        {
            d->bitBuffer = buffer, d->bitsLeft = left;
            value = ZelJpegDecoderReceive_(d, size);
            buffer = d->bitBuffer, left = d->bitsLeft;
            if (d->error != ZEL_JPEG_ERROR_OK)
                return ZEL_FALSE;
        }
        // The same sign rule as in the table entries, so both ways give the same coefficient.
        coefficients[kZigzag_[k]] = Wrap16_(ZelJpegExtend_(value, size));
        ++k;
    }
    // The next block continues from the decoder's copy; without this it would read the bits of
    // this one again.
    d->bitBuffer = buffer, d->bitsLeft = left;
    // Uses the table that the frame header chose for this component and writes 64 pixels, eight to
    // a row.
    ZelJpegDequantizeAndInverseTransform_(out, coefficients, d->quantTables[d->components[component].quantTable]);
    return ZEL_TRUE;
}

void ZelJpegLogError_(const char* name)
{
    ZelLogPrintf(ZEL_LOGLEVEL_ERROR, ZelVideoCommonGetLogCategory(), __FILE__, __LINE__, "ZelJpegToI420_",
                 "Error decoding JPEG image: %s", name);
}

} // namespace

ZelJpegDecoder* ZelJpegDecoderConstruct(ZelJpegDecoder* decoder, const uint8_t* data, uint32_t length)
{
    if (decoder == NULL)
        return NULL;
    // Sets position, bit count, predictors and restart interval to their starting value of 0.
    // Quantiser tables are zero as well until the stream brings its own.
    memset(decoder, 0, sizeof(*decoder));
    decoder->data = data;
    // NULL data count as empty, so the first read reports the end of the stream instead of
    // following the pointer. The bytes are not copied and must outlive the decoding.
    decoder->length = data == NULL ? 0 : length;
    // The typical tables are loaded first so that a stream without Huffman tables can be decoded;
    // a table in the stream replaces the one in its slot.
    ZelJpegBuildHuffmanTable_(&decoder->huffmanTables[0], kDcLumaCounts_, kDcValues_);
    ZelJpegBuildHuffmanTable_(&decoder->huffmanTables[1], kDcChromaCounts_, kDcValues_);
    ZelJpegBuildHuffmanTable_(&decoder->huffmanTables[2], kAcLumaCounts_, kAcLumaValues_);
    ZelJpegBuildHuffmanTable_(&decoder->huffmanTables[3], kAcChromaCounts_, kAcChromaValues_);
    return decoder;
}

void ZelJpegDecoderDestruct(ZelJpegDecoder* decoder)
{
    if (decoder == NULL)
        return;
    // Frees nothing, as the data belong to the caller. Error and picture size stay readable, and a
    // later read finds an empty stream.
    decoder->data = NULL;
    decoder->length = 0;
    decoder->position = 0;
}

ZelBool ZelJpegDecoderReadHeaders(ZelJpegDecoder* decoder)
{
    if (decoder == NULL)
        return ZEL_FALSE;
    ZelJpegDecoder* d = decoder;
    // Bytes before the first marker are passed over. If there is no marker at all, the
    // end-of-stream error is kept.
    if (ZelJpegDecoderNextMarker_(d) != 0xD8)
        return ZelJpegDecoderFail_(d, ZEL_JPEG_ERROR_MISSING_SOI);
    uint8_t marker = ZelJpegDecoderNextMarker_(d);
    while (d->error == ZEL_JPEG_ERROR_OK && !ZelJpegIsFrameMarker_(marker))
    {
        ZelJpegDecoderProcessMarker_(d, marker);
        marker = ZelJpegDecoderNextMarker_(d);
    }
    if (d->error != ZEL_JPEG_ERROR_OK)
        return ZEL_FALSE;
    // C0 is the baseline frame; the other frame types, such as progressive at C2, are refused
    // here.
    if (marker != 0xC0)
        return ZelJpegDecoderFail_(d, ZEL_JPEG_ERROR_FRAME_TYPE);
    if (!ZelJpegDecoderReadFrameHeader_(d))
        return ZEL_FALSE;
    // Tables and the restart interval may also stand between the frame header and the scan header.
    marker = ZelJpegDecoderNextMarker_(d);
    while (d->error == ZEL_JPEG_ERROR_OK && marker != 0xDA)
    {
        ZelJpegDecoderProcessMarker_(d, marker);
        marker = ZelJpegDecoderNextMarker_(d);
    }
    // On success the position is at the first entropy byte, where ZelJpegDecoderDecodeMcu starts.
    // Call this once, and before any MCU.
    return d->error == ZEL_JPEG_ERROR_OK && ZelJpegDecoderReadScanHeader_(d);
}

uint32_t ZelJpegDecoderGetError(const ZelJpegDecoder* decoder)
{
    return decoder == NULL ? ZEL_JPEG_ERROR_DECODER : decoder->error;
}

uint32_t ZelJpegDecoderGetWidth(const ZelJpegDecoder* decoder)
{
    return decoder == NULL ? 0 : decoder->width;
}

uint32_t ZelJpegDecoderGetHeight(const ZelJpegDecoder* decoder)
{
    return decoder == NULL ? 0 : decoder->height;
}

ZelBool ZelJpegDecoderDecodeMcu(ZelJpegDecoder* decoder, uint8_t* out)
{
    if (decoder == NULL || out == NULL || decoder->error != ZEL_JPEG_ERROR_OK)
        return ZEL_FALSE;
    ZelJpegDecoder* d = decoder;
    // With an interval of 4, the fifth call looks for a restart marker. With no interval both
    // sides are 0 on the first call, which merely resets the state and wants no marker.
    if (d->mcusSinceRestart == d->restartInterval)
    {
        if (d->restartInterval != 0)
        {
            // Refills stop before a marker, so the restart marker is still ahead of the position
            // even if bits are left over.
            const uint8_t marker = ZelJpegDecoderNextEntropyMarker_(d);
            if (d->error != ZEL_JPEG_ERROR_OK)
                return ZEL_FALSE;
            // Any of the eight restart markers is accepted; their sequence is not checked.
            if (marker < 0xD0 || marker > 0xD7)
                return ZelJpegDecoderFail_(d, ZEL_JPEG_ERROR_MARKER);
        }
        memset(d->dcPredictors, 0, sizeof(d->dcPredictors));
        // Drops the padding bits that fill up the last byte before the marker.
        d->bitsLeft = 0;
        d->mcusSinceRestart = 0;
    }
    ++d->mcusSinceRestart;
    for (const ZelJpegScanComponent& scan : d->scanComponents)
    {
        uint32_t component = 0;
        while (component < 3 && d->components[component].identifier != scan.identifier)
            ++component;
        if (component == 3)
            return ZelJpegDecoderFail_(d, ZEL_JPEG_ERROR_ENTROPY);
        const uint32_t blocks = uint32_t(d->components[component].horizontal) * d->components[component].vertical;
        // Writes the blocks one behind the other in scan order, 64 bytes each, so out needs room
        // for 384 bytes at 2x2 sampling.
        for (uint32_t b = 0; b < blocks; ++b, out += 64)
            if (!ZelJpegDecoderDecodeBlock_(d, component, &scan, out))
                return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

const char* ZelJpegErrorName(uint32_t code)
{
    // The bounds test makes any number acceptable, even one that is not an error code.
    return code < ZEL_ARRAY_SIZE(kErrorNames_) ? kErrorNames_[code] : "Unknown error";
}

ZelBool ZelJpegToI420_(const uint8_t* data, uint32_t length, uint8_t* y, int32_t yStride, uint8_t* u,
                       int32_t uStride, uint8_t* v, int32_t vStride, uint32_t width, uint32_t height)
{
    ZelJpegDecoder decoder;
    ZelJpegDecoder* d = ZelJpegDecoderConstruct(&decoder, data, length);
    // A NULL plane ends the call before the headers are read. The decoder then has no error of its
    // own, which is why the log falls back to the header error.
    if (y == NULL || u == NULL || v == NULL || !ZelJpegDecoderReadHeaders(d))
    {
        ZelJpegLogError_(ZelJpegErrorName(d->error != ZEL_JPEG_ERROR_OK ? d->error : ZEL_JPEG_ERROR_HEADER));
        ZelJpegDecoderDestruct(d);
        return ZEL_FALSE;
    }
    // The decoder can read 1x2 sampling, but the chroma copies below have no case for it.
    if (d->samplingMode == 3)
    {
        ZelJpegLogError_(ZelJpegErrorName(ZEL_JPEG_ERROR_LUMA_SAMPLING));
        ZelJpegDecoderDestruct(d);
        return ZEL_FALSE;
    }
    // The width in whole MCUs. The luma stride must cover it, although the copies below stop at
    // the picture's width.
    const uint32_t alignedWidth = d->mcusPerRow * d->mcuWidth;
    if (width != d->width || height != d->height || alignedWidth < width || d->mcuRows * d->mcuHeight < height ||
        yStride < 0 || uint32_t(yStride) < alignedWidth)
    {
        ZelJpegLogError_(ZelJpegErrorName(ZEL_JPEG_ERROR_HEADER));
        ZelJpegDecoderDestruct(d);
        return ZEL_FALSE;
    }
    const uint32_t h = d->components[0].horizontal, vFactor = d->components[0].vertical;
    // How far to step in a chroma block to reach half the picture's resolution: 1 and 1 at 2x2, 1
    // and 2 at 2x1, 2 and 2 at 1x1.
    const uint32_t chromaStepX = 2 / h, chromaStepY = 2 / vFactor;
    uint8_t blocks[6 * 64];
    for (uint32_t row = 0; row < d->mcuRows; ++row)
        for (uint32_t column = 0; column < d->mcusPerRow; ++column)
        {
            // Planes may already hold the MCUs before the failing one, so their content counts
            // only when the result is true.
            if (!ZelJpegDecoderDecodeMcu(d, blocks))
            {
                ZelJpegLogError_(ZelJpegErrorName(d->error));
                ZelJpegDecoderDestruct(d);
                return ZEL_FALSE;
            }
            const uint32_t x0 = column * d->mcuWidth, y0 = row * d->mcuHeight;
            for (uint32_t b = 0; b < h * vFactor; ++b)
            {
                // Luma blocks run left to right, then down: at 2x2, block 3 goes to x0 + 8, y0 +
                // 8.
                const uint32_t x = x0 + 8 * (b % h), yy = y0 + 8 * (b / h);
                // A block fully outside the picture had to be decoded to get past its bits, but is
                // not stored. At width 20 the second MCU starts at 16: its left blocks give 4
                // columns and its right ones, at 24, none.
                if (x >= width || yy >= height)
                    continue;
                // ptrdiff_t makes the product 64 bits wide on a 64-bit platform, so it cannot wrap
                // in a large plane.
                uint8_t* dst = y + ptrdiff_t(yy) * yStride + x;
                if (x + 8 <= width && yy + 8 <= height)
                    ZelCopy8x8_(blocks + 64 * b, 8, dst, yStride);
                else
                    ZelCopyWxH_(blocks + 64 * b, 8, dst, yStride, width - x < 8 ? width - x : 8,
                                height - yy < 8 ? height - yy : 8);
            }
            // Chroma is taken from behind the luma blocks: at 2x2 sampling from bytes 256 and 320.
            const uint8_t* cb = blocks + 64 * h * vFactor;
            const uint8_t* cr = cb + 64;
            uint8_t* uDst = u + ptrdiff_t(y0 / 2) * uStride + x0 / 2;
            uint8_t* vDst = v + ptrdiff_t(y0 / 2) * vStride + x0 / 2;
            // The fixed-size copies write a full area, so they are used only where the whole MCU
            // lies inside the picture.
            if (x0 + d->mcuWidth <= width && y0 + d->mcuHeight <= height)
            {
                // At 2x2 the chroma blocks already have half the resolution both ways and are
                // copied as they are.
                if (d->samplingMode == 4)
                    ZelCopy8x8_(cb, 8, uDst, uStride), ZelCopy8x8_(cr, 8, vDst, vStride);
                else if (d->samplingMode == 2)
                    ZelJpegDownsampleChroma8x8To8x4_(uDst, uStride, cb, 8),
                        ZelJpegDownsampleChroma8x8To8x4_(vDst, vStride, cr, 8);
                else
                    ZelJpegDownsampleChroma8x8To4x4_(uDst, uStride, cb, 8),
                        ZelJpegDownsampleChroma8x8To4x4_(vDst, vStride, cr, 8);
                continue;
            }
            // The part of this MCU inside the picture. At width 20 the second 16-pixel MCU has 4
            // columns left, which makes 2 chroma columns.
            const uint32_t restWidth = width - x0 < d->mcuWidth ? width - x0 : d->mcuWidth;
            const uint32_t restHeight = height - y0 < d->mcuHeight ? height - y0 : d->mcuHeight;
            // Uses the same steps as the fixed-size copies, so edge MCUs pick their samples by the
            // same rule as inner ones.
            ZelJpegDecimateWxH_(uDst, uStride, cb, 8, restWidth / 2, restHeight / 2, chromaStepX, chromaStepY);
            ZelJpegDecimateWxH_(vDst, vStride, cr, 8, restWidth / 2, restHeight / 2, chromaStepX, chromaStepY);
        }
    ZelJpegDecoderDestruct(d);
    return ZEL_TRUE;
}
