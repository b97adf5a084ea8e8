#include "codecs/h264enc/ZelHme.h"

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"
#include "codecs/H264/ZelPaddedImage.h"
#include "codecs/h264enc/ZelH264EncoderOptimizedFunctions.h"
#include "codecs/h264enc/ZelH264MotionSearch.h"

#include <immintrin.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

static void ZelHmeBuildBounds_(ZelHme* hme)
{
    for (uint32_t y = 0; y < hme->heightMbs; ++y)
        for (uint32_t x = 0; x < hme->widthMbs; ++x)
        {
            const uint32_t j = y * hme->widthMbs + x;
            hme->minX[j] = -4 * int32_t(x) - 16;
            hme->maxX[j] = 4 * int32_t(hme->widthMbs - x) + 16;
            hme->minY[j] = -4 * int32_t(y) - 16;
            hme->maxY[j] = 4 * int32_t(hme->heightMbs - y) + 16;
        }
}

static void ZelHmeBuildGridMap_(ZelHme* hme)
{
    memset(hme->gridMap, 0, hme->count);
    /* A zero spacing would never reach the next grid point: treat it as every macroblock. */
    const uint32_t sx = hme->sparseX ? hme->sparseX : 1, sy = hme->sparseY ? hme->sparseY : 1;
    for (uint32_t y = 0; y < hme->heightMbs; y += sy)
        for (uint32_t x = 0; x < hme->widthMbs; x += sx)
            hme->gridMap[y * hme->widthMbs + x] = 1;
}

static void Free_(ZelAllocator* a, void** p, size_t bytes)
{
    if (*p != NULL)
        ZelAllocatorDeallocate(a, *p, bytes);
    *p = NULL;
}

void ZelHmeDestruct(ZelHme* hme)
{
    if (hme->allocator == NULL)
        return;
    const size_t n = hme->count;
    Free_(hme->allocator, (void**)&hme->vectors, n * 4);
    Free_(hme->allocator, (void**)&hme->costs, n * 4);
    Free_(hme->allocator, (void**)&hme->bgMarks, n);
    Free_(hme->allocator, (void**)&hme->gridMap, n);
    Free_(hme->allocator, (void**)&hme->minX, n * 4);
    Free_(hme->allocator, (void**)&hme->maxX, n * 4);
    Free_(hme->allocator, (void**)&hme->minY, n * 4);
    Free_(hme->allocator, (void**)&hme->maxY, n * 4);
}

ZelHme* ZelHmeConstruct(ZelHme* hme, uint32_t widthMbs, uint32_t heightMbs, uint32_t sparseX,
                        uint32_t sparseY, uint32_t srX, uint32_t srY, uint32_t blkSize,
                        ZelAllocator* allocator)
{
    memset(hme, 0, sizeof(*hme));
    hme->allocator = allocator;
    hme->widthMbs = widthMbs;
    hme->heightMbs = heightMbs;
    hme->count = widthMbs * heightMbs;
    const size_t n = hme->count;
    hme->vectors = static_cast<uint32_t*>(ZelAllocatorAllocate(allocator, n * 4));
    hme->costs = hme->vectors ? static_cast<uint32_t*>(ZelAllocatorAllocate(allocator, n * 4)) : NULL;
    hme->bgMarks = hme->costs ? static_cast<uint8_t*>(ZelAllocatorAllocate(allocator, n)) : NULL;
    hme->gridMap = hme->bgMarks ? static_cast<uint8_t*>(ZelAllocatorAllocate(allocator, n)) : NULL;
    hme->minX = hme->gridMap ? static_cast<int32_t*>(ZelAllocatorAllocate(allocator, n * 4)) : NULL;
    hme->maxX = hme->minX ? static_cast<int32_t*>(ZelAllocatorAllocate(allocator, n * 4)) : NULL;
    hme->minY = hme->maxX ? static_cast<int32_t*>(ZelAllocatorAllocate(allocator, n * 4)) : NULL;
    hme->maxY = hme->minY ? static_cast<int32_t*>(ZelAllocatorAllocate(allocator, n * 4)) : NULL;
    if (hme->maxY == NULL)
    {
        ZelHmeDestruct(hme);
        hme->allocator = NULL;
        return NULL;
    }
    memset(hme->vectors, 0, n * 4);
    memset(hme->costs, 0, n * 4);
    memset(hme->bgMarks, 0, n);
    ZelHmeBuildBounds_(hme);
    return ZelHmeSetParams(hme, sparseX, sparseY, srX, srY, blkSize);
}

ZelHme* ZelHmeSetParams(ZelHme* hme, uint32_t sparseX, uint32_t sparseY, uint32_t srX, uint32_t srY,
                        uint32_t blkSize)
{
    hme->sparseX = sparseX;
    hme->sparseY = sparseY;
    hme->srX = srX;
    hme->srY = srY;
    hme->blkSize = blkSize;
    hme->count = hme->widthMbs * hme->heightMbs;
    if (hme->gridMap != NULL)
        ZelHmeBuildGridMap_(hme);
    return hme;
}

/* ---- search ---- */

namespace
{

struct HmeMv_
{
    int32_t x, y;
};

inline bool operator==(HmeMv_ a, HmeMv_ b)
{
    return a.x == b.x && a.y == b.y;
}

inline HmeMv_ Unpack_(uint32_t v)
{
    return {int16_t(v & 0xFFFF), int16_t(v >> 16)};
}

inline uint32_t Pack_(HmeMv_ v)
{
    return uint32_t(uint16_t(v.x)) | uint32_t(uint16_t(v.y)) << 16;
}

inline int32_t Clamp_(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

/* The pictures, the macroblock's block in both and the margin a displaced read may use. */
struct HmeBlock_
{
    const ZelHme* hme;
    const uint8_t* cur;
    const uint8_t* ref; /* the co-located position in the reference */
    int32_t curStride, refStride;
    int32_t x, y;      /* of the block in the quarter-size picture */
    uint32_t size;     /* 4 or 8 */
    uint32_t sadScale; /* 16 for 4x4, 8 for 8x8 */
};

HmeBlock_ Block_(const ZelHme* hme, const ZelPaddedImage* cur, const ZelPaddedImage* ref, uint32_t column,
                 uint32_t row, uint32_t blkSize)
{
    HmeBlock_ b;
    b.hme = hme;
    b.x = int32_t(4 * column);
    b.y = int32_t(4 * row);
    b.curStride = cur->lumaStride;
    b.refStride = ref->lumaStride;
    b.cur = cur->luma + ptrdiff_t(b.y) * b.curStride + b.x;
    b.ref = ref->luma + ptrdiff_t(b.y) * b.refStride + b.x;
    b.size = blkSize == 4 ? 4 : 8;
    b.sadScale = blkSize == 4 ? 16 : 8;
    return b;
}

/* The reference block at v. A predictor taken from a neighbour may lie beyond this macroblock's
   bounds; the read is held inside the 32-sample margin of the quarter-size picture. */
const uint8_t* RefAt_(const HmeBlock_& b, HmeMv_ v)
{
    const int32_t w = int32_t(4 * b.hme->widthMbs), h = int32_t(4 * b.hme->heightMbs), s = int32_t(b.size);
    const int32_t dx = Clamp_(v.x, -b.x - 32, w + 32 - s - b.x),
                  dy = Clamp_(v.y, -b.y - 32, h + 32 - s - b.y);
    return b.ref + ptrdiff_t(dy) * b.refStride + dx;
}

uint32_t Sad_(const HmeBlock_& b, HmeMv_ v)
{
    return b.size == 4 ? ZelSad4x4_(b.cur, b.curStride, RefAt_(b, v), b.refStride)
                       : ZelSad8x8_(b.cur, b.curStride, RefAt_(b, v), b.refStride);
}

uint32_t Bits_(HmeMv_ v, HmeMv_ p)
{
    return ZelH264MeMvBits_(16 * (v.x - p.x)) + ZelH264MeMvBits_(16 * (v.y - p.y));
}

uint32_t Cost_(const HmeBlock_& b, HmeMv_ v, HmeMv_ p)
{
    return Sad_(b, v) * b.sadScale + b.hme->lambda * Bits_(v, p);
}

bool Usable_(const HmeBlock_& b, uint32_t k)
{
    return b.size == 4 || b.hme->costs[k] < 9000;
}

} // namespace

static HmeMv_ ZelHmePredictor_(const ZelHme* hme, const HmeBlock_& b, uint32_t j, uint32_t firstMb)
{
    const uint32_t w = hme->widthMbs, x = j % w, y = j / w;
    const int64_t left = int64_t(j) - hme->sparseX, top = int64_t(j) - int64_t(hme->sparseY) * w,
                  topLeft = top - hme->sparseX;
    HmeMv_ p = {0, 0};
    if (x == 0 || y == 0 || topLeft < int64_t(firstMb))
    {
        if (left >= int64_t(firstMb) && x != 0)
        {
            if (Usable_(b, uint32_t(left)))
                p = Unpack_(hme->vectors[left]);
        }
        else if (top >= int64_t(firstMb) && y != 0 && Usable_(b, uint32_t(top)))
            p = Unpack_(hme->vectors[top]);
        return p;
    }
    const HmeMv_ l = Unpack_(hme->vectors[left]), t = Unpack_(hme->vectors[top]),
                 tl = Unpack_(hme->vectors[topLeft]);
    uint32_t m = UINT32_MAX;
    if (Usable_(b, uint32_t(left)))
    {
        p = l;
        m = Sad_(b, l);
    }
    if (!Usable_(b, uint32_t(top)))
        return p;
    if (!(t == l))
    {
        const uint32_t s = Sad_(b, t);
        if (s < m)
        {
            p = t;
            m = s;
        }
    }
    if (tl == l || tl == t)
        return p;
    if (Sad_(b, tl) < m)
        p = tl;
    return p;
}

static uint32_t ZelHmeStartCost_(const ZelHme* hme, const HmeBlock_& b, HmeMv_ p, uint32_t threshold,
                                 HmeMv_* start)
{
    *start = {0, 0};
    uint32_t cost = Cost_(b, {0, 0}, p);
    if (b.size == 4 && !(p == HmeMv_{0, 0}))
    {
        const uint32_t c = Sad_(b, p) * 16 + 2 * hme->lambda;
        if (c < cost && c < 2 * threshold)
        {
            *start = p;
            cost = c;
        }
    }
    return cost;
}

/* The window around s, or false when it is empty in either direction. */
static bool Window_(const ZelHme* hme, uint32_t j, HmeMv_ s, int32_t* x0, int32_t* x1, int32_t* y0,
                    int32_t* y1)
{
    const int32_t srX = int32_t(hme->srX), srY = int32_t(hme->srY);
    *x0 = std::max(-srX, hme->minX[j] - s.x);
    *x1 = std::min(srX, hme->maxX[j] - s.x);
    *y0 = std::max(-srY, hme->minY[j] - s.y);
    *y1 = std::min(srY, hme->maxY[j] - s.y);
    return *x0 <= *x1 && *y0 <= *y1;
}

/* ---- the 4x4 window kernel ---- */

static void HmeSearch4x4WindowC_(const uint8_t* block, const uint8_t* ref, int32_t refStride, uint32_t width,
                                 uint32_t height, int32_t mvX, int32_t mvY, uint32_t lambda,
                                 uint32_t* bestCost, uint32_t* bestIndex)
{
    for (uint32_t x = 0; x < width; ++x)
    {
        const uint32_t costX = lambda * ZelH264MeMvBits_(16 * (mvX + int32_t(x)));
        for (uint32_t y = 0; y < height; ++y)
        {
            const uint8_t* r = ref + ptrdiff_t(y) * refStride + x;
            uint32_t sad = 0;
            for (int32_t i = 0; i < 4; ++i)
                for (int32_t k = 0; k < 4; ++k)
                    sad +=
                        uint32_t(abs(int32_t(block[4 * i + k]) - int32_t(r[ptrdiff_t(i) * refStride + k])));
            const uint32_t cost = sad * 16 + costX + lambda * ZelH264MeMvBits_(16 * (mvY + int32_t(y)));
            if (cost < *bestCost)
            {
                *bestCost = cost;
                *bestIndex = x * height + y;
            }
        }
    }
}

/* Eight horizontal candidates per mpsadbw row. Each lane keeps its first minimum (its indices only
   grow, columns outer and rows inner), and the lanes then yield the earliest of the smallest, which
   is what the scan with a strict comparison keeps. Costs stay below 2^31 in the kernel's domain, so
   signed comparisons serve, and lanes past the window are held at kNone_. */
__attribute__((target("sse4.1"))) static void
HmeSearch4x4WindowSse41i_(const uint8_t* block, const uint8_t* ref, int32_t refStride, uint32_t width,
                          uint32_t height, int32_t mvX, int32_t mvY, uint32_t lambda, uint32_t* bestCost,
                          uint32_t* bestIndex)
{
    constexpr int32_t kNone_ = 0x7FFFFFFF;
    const __m128i blk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi32(1), none = _mm_set1_epi32(kNone_);
    __m128i minLo = none, minHi = none, atLo = zero, atHi = zero;
    /* The row costs once, not once per column group, for the windows the encoder uses. */
    alignas(16) uint32_t rowCosts[64];
    const bool tabled = height <= ZEL_ARRAY_SIZE(rowCosts);
    for (uint32_t y = 0; tabled && y < height; ++y)
        rowCosts[y] = lambda * ZelH264MeMvBits_(16 * (mvY + int32_t(y)));
    for (uint32_t c = 0; c < width; c += 8)
    {
        alignas(16) int32_t costX[8], past[8], index[8];
        for (uint32_t l = 0; l < 8; ++l)
        {
            const bool in = c + l < width;
            costX[l] = in ? int32_t(lambda * ZelH264MeMvBits_(16 * (mvX + int32_t(c + l)))) : 0;
            past[l] = in ? 0 : kNone_;
            index[l] = int32_t((c + l) * height);
        }
        const __m128i cxLo = _mm_load_si128(reinterpret_cast<const __m128i*>(costX)),
                      cxHi = _mm_load_si128(reinterpret_cast<const __m128i*>(costX + 4)),
                      pastLo = _mm_load_si128(reinterpret_cast<const __m128i*>(past)),
                      pastHi = _mm_load_si128(reinterpret_cast<const __m128i*>(past + 4));
        __m128i idxLo = _mm_load_si128(reinterpret_cast<const __m128i*>(index)),
                idxHi = _mm_load_si128(reinterpret_cast<const __m128i*>(index + 4));
        const uint8_t* r = ref + c;
        for (uint32_t y = 0; y < height; ++y, r += refStride)
        {
            const auto row = [&](int32_t i)
            { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + ptrdiff_t(i) * refStride)); };
            __m128i sad = _mm_mpsadbw_epu8(row(0), blk, 0);
            sad = _mm_add_epi16(sad, _mm_mpsadbw_epu8(row(1), blk, 1));
            sad = _mm_add_epi16(sad, _mm_mpsadbw_epu8(row(2), blk, 2));
            sad = _mm_add_epi16(sad, _mm_mpsadbw_epu8(row(3), blk, 3));
            const __m128i cy = _mm_set1_epi32(
                int32_t(tabled ? rowCosts[y] : lambda * ZelH264MeMvBits_(16 * (mvY + int32_t(y)))));
            __m128i lo = _mm_slli_epi32(_mm_cvtepu16_epi32(sad), 4),
                    hi = _mm_slli_epi32(_mm_unpackhi_epi16(sad, zero), 4);
            lo = _mm_or_si128(_mm_add_epi32(_mm_add_epi32(lo, cxLo), cy), pastLo);
            hi = _mm_or_si128(_mm_add_epi32(_mm_add_epi32(hi, cxHi), cy), pastHi);
            const __m128i ltLo = _mm_cmplt_epi32(lo, minLo), ltHi = _mm_cmplt_epi32(hi, minHi);
            minLo = _mm_min_epi32(lo, minLo);
            minHi = _mm_min_epi32(hi, minHi);
            atLo = _mm_blendv_epi8(atLo, idxLo, ltLo);
            atHi = _mm_blendv_epi8(atHi, idxHi, ltHi);
            idxLo = _mm_add_epi32(idxLo, one);
            idxHi = _mm_add_epi32(idxHi, one);
        }
    }
    alignas(16) int32_t costs[8], at[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(costs), minLo);
    _mm_store_si128(reinterpret_cast<__m128i*>(costs + 4), minHi);
    _mm_store_si128(reinterpret_cast<__m128i*>(at), atLo);
    _mm_store_si128(reinterpret_cast<__m128i*>(at + 4), atHi);
    uint32_t lane = 8;
    for (uint32_t l = 0; l < 8; ++l)
        if (costs[l] != kNone_ &&
            (lane == 8 || costs[l] < costs[lane] || (costs[l] == costs[lane] && at[l] < at[lane])))
            lane = l;
    if (lane != 8 && uint32_t(costs[lane]) < *bestCost)
    {
        *bestCost = uint32_t(costs[lane]);
        *bestIndex = uint32_t(at[lane]);
    }
}

/* The SSE4.1 form's scan with sixteen candidates a row: each 128-bit half of an mpsadbw takes eight
   columns, the upper half the eight after the lower's. The upper half is read only where its columns
   lie in the window, as the SSE4.1 form's next group would read them; past the window it repeats the
   lower half's row. A candidate's cost, lane and row share one value, cost << 10 | lane << 6 | row, so
   that a lane's running minimum is one unsigned min and the group's best one reduction: among equal
   costs the lowest lane (the earliest column) and then the earliest row win, as the scan keeps them.
   That needs costs below 2^21 and at most 64 rows; larger lambdas and windows take the SSE4.1 form.
   Lanes past the window carry kPast_, above every real value. */
constexpr uint32_t kPackedLambdaMax_ = ((1u << 21) - 1 - 16 * 16 * 255) / (2 * 255);

/* The vector bits of a whole-sample difference on the quarter-size picture, without the call. */
static inline uint32_t WindowBits_(int32_t v)
{
    return ZelH264MeMvBits[Clamp_(16 * v, -1535, 1535) + 1535];
}

/* lambda * WindowBits_(v0 + k) << 10 | k * place for k < n: without the clamps where the whole run lies
   in the table, as it nearly always does. */
static inline void WindowPrices_(int32_t v0, uint32_t n, uint32_t lambda, uint32_t place, uint32_t* out)
{
    if (16 * v0 >= -1535 && 16 * (v0 + int32_t(n) - 1) <= 1535)
    {
        const uint8_t* bits = ZelH264MeMvBits + 1535 + 16 * v0;
        for (uint32_t k = 0; k < n; ++k)
            out[k] = lambda * bits[16 * k] << 10 | k * place;
    }
    else
        for (uint32_t k = 0; k < n; ++k)
            out[k] = lambda * WindowBits_(v0 + int32_t(k)) << 10 | k * place;
}

__attribute__((target("avx2"))) static void HmeSearch4x4WindowAvx2i_(const uint8_t* block, const uint8_t* ref,
                                                                     int32_t refStride, uint32_t width,
                                                                     uint32_t height, int32_t mvX,
                                                                     int32_t mvY, uint32_t lambda,
                                                                     uint32_t* bestCost, uint32_t* bestIndex)
{
    alignas(32) uint32_t rowCosts[64];
    if (lambda > kPackedLambdaMax_ || height > ZEL_ARRAY_SIZE(rowCosts))
    {
        HmeSearch4x4WindowSse41i_(block, ref, refStride, width, height, mvX, mvY, lambda, bestCost,
                                  bestIndex);
        return;
    }
    constexpr uint32_t kPast_ = 0x80000000u;
    const __m256i blk = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)));
    WindowPrices_(mvY, height, lambda, 1, rowCosts);
    for (uint32_t c = 0; c < width; c += 16)
    {
        /* Lanes 0-7 the columns c..c+7, lanes 8-15 the columns c+8..c+15. */
        alignas(32) uint32_t costX[16];
        const uint32_t lanes = width - c < 16 ? width - c : 16;
        WindowPrices_(mvX + int32_t(c), lanes, lambda, 64, costX);
        for (uint32_t l = lanes; l < 16; ++l)
            costX[l] = kPast_;
        const __m256i cxLo = _mm256_load_si256(reinterpret_cast<const __m256i*>(costX)),
                      cxHi = _mm256_load_si256(reinterpret_cast<const __m256i*>(costX + 8));
        __m256i minLo = _mm256_set1_epi32(-1), minHi = minLo;
        const uint32_t upper = c + 8 < width ? 8 : 0;
        const uint8_t* r = ref + c;
        const auto row = [&](uint32_t i) __attribute__((target("avx2")))
        {
            const uint8_t* p = r + ptrdiff_t(i) * refStride;
            return _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + upper)), 1);
        };
        /* A reference row serves four candidate rows, against each block row in turn: it is read once. */
        __m256i r0 = row(0), r1 = row(1), r2 = row(2);
#pragma GCC unroll 4
        for (uint32_t y = 0; y < height; ++y)
        {
            const __m256i r3 = row(y + 3);
            __m256i sad = _mm256_mpsadbw_epu8(r0, blk, 0x00);
            sad = _mm256_add_epi16(sad, _mm256_mpsadbw_epu8(r1, blk, 0x09));
            sad = _mm256_add_epi16(sad, _mm256_mpsadbw_epu8(r2, blk, 0x12));
            sad = _mm256_add_epi16(sad, _mm256_mpsadbw_epu8(r3, blk, 0x1B));
            r0 = r1;
            r1 = r2;
            r2 = r3;
            const __m256i cy = _mm256_set1_epi32(int32_t(rowCosts[y]));
            /* 16 * SAD, shifted past the lane and row. */
            const __m256i lo = _mm256_slli_epi32(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(sad)), 14),
                          hi = _mm256_slli_epi32(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(sad, 1)), 14);
            minLo = _mm256_min_epu32(minLo, _mm256_add_epi32(_mm256_add_epi32(lo, cxLo), cy));
            minHi = _mm256_min_epu32(minHi, _mm256_add_epi32(_mm256_add_epi32(hi, cxHi), cy));
        }
        __m256i m = _mm256_min_epu32(minLo, minHi);
        m = _mm256_min_epu32(m, _mm256_permute2x128_si256(m, m, 1));
        m = _mm256_min_epu32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = _mm256_min_epu32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
        const uint32_t v = uint32_t(_mm256_cvtsi256_si32(m));
        /* A later group's equal cost lies at a later column: the strict test keeps the earlier. */
        if ((v >> 10) < *bestCost)
        {
            *bestCost = v >> 10;
            *bestIndex = (c + (v >> 6 & 15)) * height + (v & 63);
        }
    }
}

ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_H264_ENCODER_SEARCH_KERNELS)

static void ZelHmeFullSearch4x4_(const ZelHme* hme, const HmeBlock_& b, uint32_t j, HmeMv_ p, HmeMv_* best,
                                 uint32_t* bestCost)
{
    int32_t x0, x1, y0, y1;
    const HmeMv_ s = *best;
    if (!Window_(hme, j, s, &x0, &x1, &y0, &y1))
        return;
    alignas(16) uint8_t block[16];
    ZelCopy4x4_(b.cur, b.curStride, block, 4);
    const HmeMv_ first = {s.x + x0, s.y + y0};
    const uint32_t width = uint32_t(x1 - x0 + 1), height = uint32_t(y1 - y0 + 1);
    /* The bounds keep the window 16 samples inside the 32-sample margin, so the kernel's reads past the
       last column stay within the picture and RefAt_ does not clamp here. */
    ZelHmeSearch4x4WindowKernel* search =
        hme->lambda <= (1u << 20) ? ZelHmeSearch4x4Window_ : ZelHmeSearch4x4Window_Forms.portable;
    uint32_t index = UINT32_MAX;
    search(block, RefAt_(b, first), b.refStride, width, height, first.x - p.x, first.y - p.y, hme->lambda,
           bestCost, &index);
    if (index != UINT32_MAX)
        *best = {first.x + int32_t(index / height), first.y + int32_t(index % height)};
}

static uint32_t ZelHmePointCost8x8_(const HmeBlock_& b, HmeMv_ v, HmeMv_ p)
{
    return Cost_(b, v, p);
}

static void ZelHmeFullSearch8x8_(const ZelHme* hme, const HmeBlock_& b, uint32_t j, HmeMv_ p, HmeMv_* best,
                                 uint32_t* bestCost)
{
    int32_t x0, x1, y0, y1;
    const HmeMv_ s = *best;
    if (!Window_(hme, j, s, &x0, &x1, &y0, &y1))
        return;
    for (int32_t dx = x0; dx <= x1; ++dx)
        for (int32_t dy = y0; dy <= y1; ++dy)
        {
            const HmeMv_ c = {s.x + dx, s.y + dy};
            const uint32_t cost = ZelHmePointCost8x8_(b, c, p);
            if (cost < *bestCost)
            {
                *bestCost = cost;
                *best = c;
            }
        }
}

void ZelHmeSetLambda(ZelHme* hme, uint32_t temporalId, uint32_t qp, uint32_t lambda)
{
    hme->temporalId = temporalId;
    hme->qp = qp;
    hme->lambda = lambda;
}

void ZelHmeSearchMb(ZelHme* hme, const ZelPaddedImage* cur, const ZelPaddedImage* ref, uint32_t column,
                    uint32_t row, uint32_t firstMb, const uint32_t* thresholds, uint32_t blkSize)
{
    const uint32_t j = row * hme->widthMbs + column;
    const HmeBlock_ b = Block_(hme, cur, ref, column, row, blkSize);
    const HmeMv_ p = ZelHmePredictor_(hme, b, j, firstMb);
    HmeMv_ best;
    uint32_t cost = ZelHmeStartCost_(hme, b, p, thresholds[hme->qp > 51 ? 51 : hme->qp], &best);
    if (b.size == 4)
        ZelHmeFullSearch4x4_(hme, b, j, p, &best, &cost);
    else
        ZelHmeFullSearch8x8_(hme, b, j, p, &best, &cost);
    hme->vectors[j] = Pack_(best);
    hme->costs[j] = cost;
}

void ZelHmeSearch(ZelHme* hme, const ZelPaddedImage* cur, const ZelPaddedImage* ref, uint32_t firstMb,
                  uint32_t lastMb, const uint32_t* thresholds)
{
    if (hme->srX == 0 && hme->srY == 0)
        return;
    for (uint32_t j = firstMb; j <= lastMb && j < hme->count; ++j)
    {
        /* The position is divided out only for the grid's macroblocks, the few searched. */
        if (hme->gridMap[j] && !hme->bgMarks[j])
        {
            const uint32_t x = j % hme->widthMbs, y = j / hme->widthMbs;
            if (y + 2 < hme->heightMbs)
            {
                ZelHmeSearchMb(hme, cur, ref, x, y, firstMb, thresholds, hme->blkSize);
                continue;
            }
        }
        /* The cost stays the last search's: with 8x8 blocks it decides whether the zero vector is a
           neighbour's predictor. */
        hme->vectors[j] = 0;
    }
}

void ZelHmePropagateMb(ZelHme* hme, const ZelPaddedImage* cur, const ZelPaddedImage* ref, uint32_t column,
                       uint32_t row)
{
    const uint32_t w = hme->widthMbs, j = row * w + column;
    const uint32_t sx = hme->sparseX ? hme->sparseX : 1, sy = hme->sparseY ? hme->sparseY : 1;
    /* The grids are mostly of powers of two, which need no division. */
    const uint32_t gx = (sx & (sx - 1)) == 0 ? column & ~(sx - 1) : column - column % sx;
    const uint32_t gy = (sy & (sy - 1)) == 0 ? row & ~(sy - 1) : row - row % sy;
    hme->vectors[j] = hme->vectors[gy * w + gx];
    if (hme->blkSize != 4)
        return;
    const HmeBlock_ b = Block_(hme, cur, ref, column, row, 4);
    HmeMv_ best = Unpack_(hme->vectors[j]);
    uint32_t bestSad = Sad_(b, best);
    const bool right = gx + sx < w, below = gy + sy < hme->heightMbs;
    const uint32_t others[3] = {gy * w + gx + sx, (gy + sy) * w + gx, (gy + sy) * w + gx + sx};
    const bool exists[3] = {right, below, right && below};
    /* A vector measured already has that SAD again, which the strict test never takes: neighbouring
       grid points mostly share theirs, so most of these SADs are skipped. */
    HmeMv_ measured[4] = {best};
    uint32_t count = 1;
    for (uint32_t k = 0; k < 3; ++k)
    {
        if (!exists[k])
            continue;
        const HmeMv_ v = Unpack_(hme->vectors[others[k]]);
        if (std::find(measured, measured + count, v) != measured + count)
            continue;
        measured[count++] = v;
        const uint32_t s = Sad_(b, v);
        if (s < bestSad)
        {
            bestSad = s;
            best = v;
        }
    }
    hme->vectors[j] = Pack_(best);
}

void ZelHmePropagate(ZelHme* hme, const ZelPaddedImage* cur, const ZelPaddedImage* ref, uint32_t firstMb,
                     uint32_t lastMb, ZelBool skip)
{
    if (skip || (hme->srX == 0 && hme->srY == 0))
        return;
    for (uint32_t j = firstMb; j <= lastMb && j < hme->count; ++j)
        if (!hme->gridMap[j] && !hme->bgMarks[j])
            ZelHmePropagateMb(hme, cur, ref, j % hme->widthMbs, j / hme->widthMbs);
}
