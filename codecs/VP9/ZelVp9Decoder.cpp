/*
 * Decodes VP9 packets into the pictures of one or more spatial layers and hands the finished
 * pictures out. A decode splits the packet into frames, reads the two headers of a frame, takes a
 * picture from the layer's pool, runs the tiles superblock by superblock and then updates the
 * reference slots, probabilities and last-frame record that the next frame starts from. Fetching a
 * picture comes after a decode: it first conceals layers above the decoded ones from the layer
 * beneath, then feeds the optional interpolator, and is repeated while it reports more. The
 * decoder object owns the layers, slots, orphans and segment map that these steps share.
 */
#include "codecs/VP9/ZelVp9Decoder.h"

#include "Zel/Os/ZelLog.h"
#include "codecs/VP9/ZelVp9InterPredict.h"
#include "codecs/VP9/ZelVp9IntraPredict.h"
#include "codecs/VP9/ZelVp9InvTransformKernels.h"

#include <algorithm>
#include <string.h>

namespace
{

int Category_()
{
    return ZelVp9DecoderGetLogCategory();
}

// The decoder's own records and the segment map come from this allocator, which the constructor
// lays over the caller's. Deallocation takes the size again, so a release has to repeat the size
// that was allocated.
ZelAllocator* Base_(ZelVp9Decoder* d)
{
    return &d->allocator.allocator;
}

const char* Text_(ZelVp9CodecResult code)
{
    return ZelVp9CodecErrorToString(code);
}

// Logs and yields the result in one expression, so a caller can return it directly. The text in
// after follows the tile's position in the message.
ZelVp9CodecResult TileError_(const char* message, uint32_t row, uint32_t column, const char* after = "")
{
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Error in tile parsing: %s in tile (r:%d, c:%d)%s", message,
            static_cast<int>(row), static_cast<int>(column), after);
    return ZEL_VP9_RESULT_INVALID_BITSTREAM;
}

/* What the blocks of one tile share. */
struct Tile_
{
    // The frame's working copy, with the compressed header's updates already applied; the saved
    // contexts are not read while blocks are decoded.
    ZelVp9ProbContext* probs;
    ZelVp9SymbolCounts* counts;
    ZelVp9DecSLyrData* layer;
    const ZelVp9FrameHeader* header;
    ZelVp9ThreadScratch* context;
    ZelPaddedImage* picture;
    // Indexed by a block's reference number less one: reference 1 is entry 0.
    ZelPaddedImage* const* activeRefs;
    ZelVp9BoolDecoder* boolDecoder;
    // Laid out with the layer's stride like the current records, so one offset addresses both.
    // Null when the frame may not use the previous vectors.
    const ZelVp9MvInfo* previousMvs;
    ZelVp9SymbolCounts* tokenCounts; /* null when the frame does not adapt: nothing reads them */
    // In 8x8 units, with columnEnd one past the last column. Blocks treat whatever lies left of
    // columnStart as absent, even when it is inside the frame.
    uint32_t columnStart;
    uint32_t columnEnd;
    bool lossless;
    // Set for an upper temporal layer in speed mode. Blocks then record their edges for the
    // fixed-transform filter, which runs over the whole picture after the tiles instead of behind
    // them.
    bool reducedLoopFilter;
    // Changes while blocks decode although they hold the tile by const reference: the constness
    // covers the pointer, not the record behind it.
    struct Ahead_* ahead;
};

/* A superblock's samples and records are asked for one superblock ahead. The picture being decoded was
   last written frames ago and the reference's co-located rows, most blocks' source, are as cold: the
   rows of a block lie a stride apart, which the hardware's prefetchers do not follow, and each read
   or write of them would otherwise wait for memory. The requests are spread over the blocks of the
   superblock before, as a burst of them stalls until the earlier ones are served. */
struct Ahead_
{
    /* The next luma row of the picture and of the reference, and the chroma rows that go with it; the
       picture's own when the reference's rows are not the picture's. */
    const uint8_t* luma[2];
    // The picture's u and v at 0 and 1, the reference's at 2 and 3.
    const uint8_t* chroma[4];
    int32_t lumaStride[2];
    int32_t chromaStride[2];
    uint32_t column; /* of the superblock, in 8x8 units */
    uint32_t row;
    // Stays even and ends equal to rows; from then on further requests for this superblock return
    // at once.
    uint32_t next; /* luma rows asked for */
    uint32_t rows;
    uint32_t reference; /* 1 to 3: of the last inter block decoded, as its neighbours mostly are */
    bool inLine[2];     /* every row of the picture lies within one cache line */
};

/* A row of size bytes from at, in one or two cache lines. */
inline void PrefetchRow_(const uint8_t* at, uint32_t size)
{
    __builtin_prefetch(at);
    // The last byte catches a row that crosses into a second cache line. For a row within one line
    // this asks for the same line twice, which the in-line variant below avoids.
    __builtin_prefetch(at + size - 1);
}

/* Eight records of each row from first. */
template <typename T>
void PrefetchRecords_(const T* first, int32_t stride, uint32_t rows)
{
    for (uint32_t r = 0; r < rows; ++r)
    {
        const uint8_t* at = reinterpret_cast<const uint8_t*>(first + static_cast<ptrdiff_t>(r) * stride);
        for (uint32_t b = 0; b < 8 * sizeof(T); b += 64)
            __builtin_prefetch(at + b);
        __builtin_prefetch(at + 8 * sizeof(T) - 1);
    }
}

/* One reference only, as asking for every reference's rows was slower: the one the last inter block
   read, as blocks near each other mostly predict from the same one, else the first. Co-located rows
   are only those of a reference of the picture's size. */
void Aim_(const Tile_& t, uint32_t column, uint32_t row)
{
    Ahead_& a = *t.ahead;
    const ZelPaddedImage* cur = t.picture;
    auto colocated = [cur](const ZelPaddedImage* p)
    { return p != NULL && p->width == cur->width && p->height == cur->height; };
    // The index stays within the array because DecodeBlockOf_ stores just the values 1 to 3 and
    // the tile loop starts from 1. An intra frame does not refresh activeRefs, so its entries are
    // left unread here.
    const ZelPaddedImage* ref = t.header->intra ? NULL : t.activeRefs[a.reference - 1];
    if (!colocated(ref))
        ref = t.header->intra ? NULL : t.activeRefs[0];
    // With no reference of the picture's size, the picture stands in for it. Its rows are then
    // asked for twice, but no address is worked out with positions that belong to a picture of
    // another size.
    if (!colocated(ref))
        ref = cur;
    // Signed pointer-width values, so the products with the strides below are not formed in 32
    // bits.
    const ptrdiff_t x = static_cast<ptrdiff_t>(column) * 8, y = static_cast<ptrdiff_t>(row) * 8;
    const ZelPaddedImage* pictures[2] = {cur, ref};
    for (uint32_t i = 0; i < 2; ++i)
    {
        const ZelPaddedImage* p = pictures[i];
        a.lumaStride[i] = p->lumaStride;
        a.chromaStride[i] = p->chromaStride;
        a.luma[i] = p->luma + y * p->lumaStride + x;
        a.chroma[2 * i] = p->u + y / 2 * p->chromaStride + x / 2;
        a.chroma[2 * i + 1] = p->v + y / 2 * p->chromaStride + x / 2;
        /* Rows that start a cache line take one request each, not the two of a row across lines: the
           requests compete with the decoding's own loads for the same queue. */
        const uintptr_t lumaBits =
            reinterpret_cast<uintptr_t>(a.luma[i]) | static_cast<uintptr_t>(p->lumaStride);
        const uintptr_t chromaBits = reinterpret_cast<uintptr_t>(a.chroma[2 * i]) |
                                     reinterpret_cast<uintptr_t>(a.chroma[2 * i + 1]) |
                                     static_cast<uintptr_t>(p->chromaStride);
        // ORing the addresses with the stride leaves the low bits clear only when the first row
        // and the stride are both multiples, and so the later rows too. Luma rows of 64 samples
        // need multiples of 64; chroma rows of 32 fit either half of a line, so 32 is enough. A
        // stride of 704 passes the luma test, 720 leaves bit 4 set and fails it.
        a.inLine[i] = (lumaBits & 63) == 0 && (chromaBits & 31) == 0;
    }
    a.column = column;
    a.row = row;
    a.next = 0;
    // The last superblock row may be cut off by the frame's edge. With 135 rows of 8x8 units and
    // row 128, 7 units remain and 56 luma rows are asked for.
    a.rows = std::min<uint32_t>(64, (t.layer->miRows - row) * 8);
    const int32_t stride = t.layer->miStride;
    const ptrdiff_t at = static_cast<ptrdiff_t>(row) * stride + column;
    const uint32_t units = (a.rows + 7) / 8;
    // The records are requested whole here, while the sample rows are left to PrefetchRows_, which
    // the blocks call in small portions.
    PrefetchRecords_(t.layer->modeInfo + at, stride, units);
    PrefetchRecords_(t.layer->mvInfo + at, stride, units);
}

/* Pairs of 64-sample luma rows and their 32-sample chroma rows from luma, u and v, which step past
   them. kInLine: every row lies within one cache line. */
template <bool kInLine>
void PrefetchRowPairs_(const uint8_t*& luma, const uint8_t*& u, const uint8_t*& v, ptrdiff_t lumaStride,
                       ptrdiff_t chromaStride, uint32_t pairs)
{
    const auto row = [](const uint8_t* at, [[maybe_unused]] uint32_t size)
    {
        if constexpr (kInLine)
            __builtin_prefetch(at);
        else
            PrefetchRow_(at, size);
    };
    for (uint32_t k = 0; k < pairs; ++k)
    {
        row(luma, 64);
        row(luma + lumaStride, 64);
        row(u, 32);
        row(v, 32);
        // One chroma row goes with two luma rows, as the chroma planes have half the height.
        luma += 2 * lumaStride;
        u += chromaStride;
        v += chromaStride;
    }
}

/* The next count luma rows (an even number) of the superblock aimed at, with their chroma rows. */
void PrefetchRows_(const Tile_& t, uint32_t count)
{
    Ahead_& a = *t.ahead;
    // Capped at the superblock's rows, so callers may ask for more than is left; the tile loop
    // passes 64 to mean the rest.
    const uint32_t end = std::min(a.next + count, a.rows);
    if (a.next >= end)
        return;
    // Rounded up to whole pairs: a count of 1, which an 8x8 block passes, asks for two luma rows
    // and one row of each chroma plane. Since next is even and rows a multiple of 8, the rounding
    // cannot step past the superblock.
    const uint32_t pairs = (end - a.next + 1) / 2;
    /* Each picture's pointers in locals: stepped through the record, every row would load and store them. */
    for (uint32_t i = 0; i < 2; ++i)
    {
        const uint8_t* luma = a.luma[i];
        const uint8_t* u = a.chroma[2 * i];
        const uint8_t* v = a.chroma[2 * i + 1];
        const ptrdiff_t lumaStride = a.lumaStride[i], chromaStride = a.chromaStride[i];
        if (a.inLine[i])
            PrefetchRowPairs_<true>(luma, u, v, lumaStride, chromaStride, pairs);
        else
            PrefetchRowPairs_<false>(luma, u, v, lumaStride, chromaStride, pairs);
        a.luma[i] = luma;
        a.chroma[2 * i] = u;
        a.chroma[2 * i + 1] = v;
    }
    a.next += 2 * pairs;
}

/* Tile columns of the largest picture: 4096 samples in columns of at least 256. */
constexpr uint32_t kMaxTileCols_ = 64;

/* Partition context values by block side (log2 of samples, 2 to 6). */
constexpr uint8_t kPartitionContext_[7] = {0, 0, 15, 14, 12, 8, 0};

/* The frame's quantiser index of a segment. */
uint32_t SegmentQIndex_(const ZelVp9FrameHeader* h, uint32_t segment)
{
    // Without segmentation, or for a segment that does not carry this feature, the frame's index
    // holds as it is.
    if (!h->segmentationEnabled || !h->featureEnabled[segment][ZEL_VP9_SEG_FEATURE_ALT_Q])
        return h->baseQIdx;
    int32_t q = h->featureData[segment][ZEL_VP9_SEG_FEATURE_ALT_Q];
    // The segment's value replaces the frame's index in absolute mode and is added to it
    // otherwise. A base of 60 with a value of -70 gives -10 as a delta, which the clamp turns into
    // 0.
    if (!h->segmentationAbsOrDeltaUpdate)
        q += h->baseQIdx;
    return static_cast<uint32_t>(std::clamp(q, 0, 255));
}

// Serves quantiser indices as well as samples, which share the range 0 to 255.
int32_t Clamp255_(int32_t v)
{
    return std::clamp(v, 0, 255);
}

/* Transform types of intra luma modes: 0 DCT_DCT, 1 ADST_DCT, 2 DCT_ADST, 3 ADST_ADST. */
constexpr uint8_t kModeTxType_[10] = {0, 1, 2, 0, 3, 1, 2, 2, 1, 3};

/* A DCT block whose one coefficient is DC adds one value to every sample: the DC scaled by cos(pi/4)
   in each pass and rounded as the passes round, where the whole transform would multiply zeros. */
void AddDcOnly_(int16_t coefficient, uint32_t txSize, int32_t dcIndex, uint8_t* dst, int32_t stride)
{
    // Traced for an 8x8 block with coefficient 10 and a DC step of 8: level is 80, the first pass
    // gives (80 * 11585 + 8192) >> 14 = 57, the second 40, and the final (40 + 16) >> 5 adds 1 to
    // every sample. The mask keeps the table index within 0 to 255.
    int32_t level = coefficient * ZelVp9DcQLookup[dcIndex & 255];
    // The 32x32 transform works on halved coefficients. The division rounds towards zero, so -5
    // becomes -2 where a right shift would give -3.
    if (txSize == 3)
        level /= 2;
    int16_t v = static_cast<int16_t>(level);
    for (int pass = 0; pass < 2; ++pass)
        v = static_cast<int16_t>(static_cast<int32_t>(static_cast<uint32_t>(v * 11585) + 8192u) >> 14);
    // The final rounding shift grows with the size: 4 for 4x4, 5 for 8x8 and 6 for both 16x16 and
    // 32x32.
    const int32_t shift = txSize == 0 ? 4 : (txSize == 1 ? 5 : 6);
    alignas(16) int16_t row[16];
    for (int16_t& r : row)
        r = static_cast<int16_t>((v + (1 << shift >> 1)) >> shift);
    /* Every row adds the same residual row. */
    if (txSize == 0)
        ZelAdd4x4_(dst, stride, row, 0, dst, stride);
    else if (txSize == 1)
        ZelAdd8x8_(dst, stride, row, 0, dst, stride);
    else
        for (uint32_t y = 0; y < (txSize == 3 ? 32u : 16u); y += 16)
            for (uint32_t x = 0; x < (txSize == 3 ? 32u : 16u); x += 16)
            {
                // A 32x32 block is covered by four 16x16 additions, which is why sixteen residual
                // values are enough for every size.
                uint8_t* at = dst + static_cast<ptrdiff_t>(y) * stride + x;
                ZelAdd16x16_(at, stride, row, 0, at, stride);
            }
}

/* Leaves the coefficient block clear: the blocks' buffers stay so between blocks, and a block without
   coefficients, the most common kind, then needs no clearing. */
void InverseTransform_(const Tile_& t, int16_t* coefficients, uint32_t txSize, uint32_t txType, uint8_t* dst,
                       int32_t stride, int32_t acIndex, int32_t dcIndex, uint32_t eob)
{
    // The side in samples: 4, 8, 16 or 32 for txSize 0 to 3. It is also the row stride at which
    // the token reader stored the coefficients.
    const uint32_t n = 4u << txSize;
    const int32_t cs = static_cast<int32_t>(n);
    if (t.lossless)
    {
        // Lossless frames take the Walsh-Hadamard transform with quantiser index 0 for both DC and
        // AC; the indices passed in are not used on this path.
        ZelVp9InvQuant4x4_(coefficients, cs, coefficients, cs, 0, 0);
        ZelVp9InvWhtAdd4x4_(coefficients, cs, dst, stride);
        memset(coefficients, 0, n * n * sizeof(int16_t));
        return;
    }
    /* The scans start at DC, so a block ending after its first token holds DC alone. */
    if (eob == 1 && (txSize == 3 || txType == 0))
    {
        // The flat shortcut holds for the DCT, whose first basis function is constant; a block
        // using an ADST falls through to the full transform. For 32x32 the type is ignored, as
        // that size has just the DCT.
        AddDcOnly_(coefficients[0], txSize, dcIndex, dst, stride);
        // With an end position of 1 no other entry was written, so clearing this one restores the
        // all-zero buffer.
        coefficients[0] = 0;
        return;
    }
    /* DCT blocks of 4x4 and 8x8, most of those with coefficients, go to their kernels directly. */
    if (txType == 0 && txSize == 0)
    {
        // The two direct kernels take the DC index before the AC index, while the general
        // functions below take AC before DC. Both are plain integers, so a swap would compile and
        // merely give wrong samples.
        ZelVp9InvQuantDctAdd4x4_(coefficients, cs, dst, stride, dcIndex, acIndex);
        memset(coefficients, 0, 16 * sizeof(int16_t));
        return;
    }
    if (txType == 0 && txSize == 1)
    {
        ZelVp9InvQuantDctAdd8x8_(coefficients, cs, dst, stride, dcIndex, acIndex);
        memset(coefficients, 0, 64 * sizeof(int16_t));
        return;
    }
    // Each case name gives the pair of one-dimensional transforms, matching the numbering of
    // kModeTxType_. Size 3 is forced to the default branch whatever the mode would select.
    switch (txSize == 3 ? 0 : txType)
    {
    case 1:
        ZelVp9InvTransformAddAdstDct(coefficients, cs, dst, stride, coefficients, cs, acIndex, dcIndex, n);
        break;
    case 2:
        ZelVp9InvTransformAddDctAdst(coefficients, cs, dst, stride, coefficients, cs, acIndex, dcIndex, n);
        break;
    case 3:
        ZelVp9InvTransformAddAdstAdst(coefficients, cs, dst, stride, coefficients, cs, acIndex, dcIndex, n);
        break;
    default:
        ZelVp9InvTransformAddDctDct(coefficients, cs, dst, stride, coefficients, cs, acIndex, dcIndex, n);
        break;
    }
    // The same buffer is handed to the kernels in two roles, so after the call any of its entries
    // may be non-zero, not just the decoded ones. The next block's token reader writes only its
    // non-zero positions and relies on zeros elsewhere.
    memset(coefficients, 0, n * n * sizeof(int16_t));
}

/* One block's planes, in 4x4 units of each plane. */
struct PlaneGeometry_
{
    uint8_t* origin; /* the block's first sample */
    int32_t stride;
    uint32_t x; /* plane samples */
    uint32_t y;
    // The full block, including what hangs over the frame's edge; the two max fields bound the
    // loops over transform blocks.
    uint32_t blocksWide; /* 4x4 columns of the block */
    uint32_t blocksHigh;
    uint32_t maxWide; /* of those, inside the frame */
    uint32_t maxHigh;
    uint32_t txSize;
    // Points at the block's first entry in the context row that runs across the frame, whereas
    // left points into the contexts of a single superblock.
    uint8_t* above;
    uint8_t* left;
};

// Derives where a block lies in one plane and how much of it is inside the frame. Both
// reconstruction paths call it per plane, and the loop filter step uses it for the chroma
// transform size.
PlaneGeometry_ Plane_(const Tile_& t, uint32_t plane, uint32_t column, uint32_t row, uint32_t log2Width,
                      uint32_t log2Height, const ZelVp9ModeInfo* mi)
{
    const ZelVp9DecSLyrData* layer = t.layer;
    const uint32_t ss = plane ? 1 : 0;
    // Blocks below 8x8 are treated as one 8x8 footprint: a side of 4 samples is raised to 8,
    // giving one unit.
    const uint32_t w8 = 1u << (std::max(log2Width, 3u) - 3), h8 = 1u << (std::max(log2Height, 3u) - 3);
    PlaneGeometry_ g;
    g.x = (column * 8) >> ss;
    g.y = (row * 8) >> ss;
    g.stride = plane ? t.picture->chromaStride : t.picture->lumaStride;
    uint8_t* base = plane == 0 ? t.picture->luma : plane == 1 ? t.picture->u : t.picture->v;
    g.origin = base + static_cast<ptrdiff_t>(g.y) * g.stride + g.x;
    g.blocksWide = (w8 * 2) >> ss;
    g.blocksHigh = (h8 * 2) >> ss;
    const int32_t overRight = static_cast<int32_t>(layer->miCols) - static_cast<int32_t>(column + w8);
    const int32_t overBottom = static_cast<int32_t>(layer->miRows) - static_cast<int32_t>(row + h8);
    // Only whole transform positions inside the frame are coded. A 64x64 block at column 40 of a
    // frame 45 units wide overhangs by 3 units: luma keeps 16 - 6 = 10 columns of 4x4, chroma 8 -
    // 3 = 5.
    g.maxWide = overRight >= 0 ? g.blocksWide : g.blocksWide - static_cast<uint32_t>((-overRight * 2) >> ss);
    g.maxHigh =
        overBottom >= 0 ? g.blocksHigh : g.blocksHigh - static_cast<uint32_t>((-overBottom * 2) >> ss);
    if (plane == 0)
        g.txSize = mi->txSize;
    else if (log2Width < 3 || log2Height < 3)
        g.txSize = 0;
    else
    {
        // The log2 of the shorter chroma side, half the luma side. The chroma transform is the
        // luma one unless that would not fit: a 16x8 block with 8x8 luma transforms has a side of
        // 2, so its chroma uses 4x4. A 64x64 block with 32x32 transforms keeps 32x32.
        const uint32_t side = std::min(log2Width, log2Height) - 1;
        g.txSize = std::min<uint32_t>(mi->txSize, side - 2);
    }
    g.above = layer->aboveNonzeroContext[plane] + (g.x >> 2);
    // Left contexts repeat per superblock: 16 entries of 4 samples for luma, 8 for chroma. At row
    // 13, luma y is 104, and 104 / 4 = 26 masks to entry 10.
    g.left = t.context->leftNonzeroContext[plane] + ((g.y >> 2) & (plane ? 7 : 15));
    return g;
}

/* memset for the few bytes of a context, as one or two stores for the sizes blocks have. */
inline void FillContext_(uint8_t* p, uint8_t value, uint32_t n)
{
    // The multiplication repeats the byte in all eight positions, so storing the first 2, 4 or 8
    // bytes gives the same result in either byte order.
    const uint64_t v = value * 0x0101010101010101ull;
    switch (n)
    {
    case 1:
        *p = value;
        break;
    case 2:
        memcpy(p, &v, 2);
        break;
    case 4:
        memcpy(p, &v, 4);
        break;
    case 8:
        memcpy(p, &v, 8);
        break;
    case 16:
        memcpy(p, &v, 8);
        memcpy(p + 8, &v, 8);
        break;
    default:
        memset(p, value, n);
    }
}

/* The tokens of one transform block, added to the destination; the non-zero contexts are set with
   the entries beyond the frame's edge left at 0. Inlined into the blocks' loops, which run it for
   every transform block, most of them without coefficients. */
[[gnu::always_inline]] inline uint32_t Residual_(const Tile_& t, const ZelVp9ModeInfo* mi, uint32_t plane,
                                                 const PlaneGeometry_& g, uint32_t r, uint32_t c,
                                                 uint32_t intraMode, bool isInter, uint8_t* dst,
                                                 const ZelVp9ScanOrder* scan = NULL)
{
    // The transform's side in 4x4 units and in samples.
    const uint32_t n4 = 1u << g.txSize, n = 4u << g.txSize;
    int16_t* coefficients = plane == 0   ? t.context->lumaCoefficients
                            : plane == 1 ? t.context->uCoefficients
                                         : t.context->vCoefficients;
    // Lossless blocks and both chroma planes use mode 0, hence the DCT type and its scan, whatever
    // the block's intra mode is. Inter callers pass 0 themselves.
    const uint32_t mode = t.lossless || plane != 0 ? 0 : intraMode;
    const uint32_t type = kModeTxType_[mode % 10];
    if (scan == NULL)
        scan = ZelVp9GetScan(g.txSize, mode, NULL, NULL);
    uint8_t* above = g.above + c;
    uint8_t* left = g.left + r;
    uint32_t eob;
    if (t.tokenCounts == NULL)
    {
        /* Most transform blocks end at their first symbol: read here, the token reader is called only
           for those with tokens. */
        const uint32_t context = ZelVp9GetEntropyContext(above, left, g.txSize);
        // This bit tells whether any token follows at the first position: band 0, node 0 of the
        // model for this size, plane type and prediction kind. A zero ends the block with no
        // coefficients. The reader called on a one continues after this bit, so it must have been
        // consumed exactly once.
        eob = ZelVp9ReadBoolInline(t.boolDecoder,
                                   t.probs->coef[g.txSize][plane > 0 ? 1 : 0][isInter ? 1 : 0][0][context][0])
                  ? ZelVp9ReadCoefTokensAfterMore_(t.boolDecoder, t.probs, NULL, coefficients,
                                                   static_cast<int32_t>(n), t.context->buffer8192, scan,
                                                   context, g.txSize, plane, isInter ? ZEL_TRUE : ZEL_FALSE)
                  : 0;
    }
    else
        eob = ZelVp9ReadCoefTokens_(t.boolDecoder, t.probs, t.tokenCounts, coefficients,
                                    static_cast<int32_t>(n), t.context->buffer8192, scan, above, left,
                                    g.txSize, plane, isInter ? ZEL_TRUE : ZEL_FALSE);
    if (eob > 0)
    {
        const ZelVp9FrameHeader* h = t.header;
        const int32_t q = mi->qIndex;
        // Luma AC has no delta and uses the block's index directly. The others add the frame's
        // delta and are clamped: index 250 with a delta of 10 gives 255.
        const int32_t ac = plane ? Clamp255_(q + h->deltaQUvAc) : q;
        const int32_t dc = Clamp255_(q + (plane ? h->deltaQUvDc : h->deltaQYDc));
        InverseTransform_(t, coefficients, g.txSize, type, dst, g.stride, ac, dc, eob);
    }
    const uint8_t flag = eob > 0;
    /* The blocks' loops start every transform block inside the frame. */
    above[0] = flag;
    left[0] = flag;
    // The first entry is inside the frame by the loops' bounds, the others need the test. A 32x32
    // transform at column 8 of a block with maxWide 10 sets entries 8 and 9 to the flag and
    // entries 10 to 15 to 0, whatever was decoded.
    for (uint32_t i = 1; i < n4; ++i)
    {
        above[i] = c + i < g.maxWide ? flag : 0;
        left[i] = r + i < g.maxHigh ? flag : 0;
    }
    // Inter reconstruction sums these end positions to find blocks that turned out to have no
    // residual.
    return eob;
}

// Predicts and adds the residual one transform block at a time. The order cannot be split into two
// passes, because each prediction reads the finished samples of the transform blocks above and to
// the left.
void ZelVp9DecoderReconIntraCu_(const Tile_& t, ZelVp9ModeInfo* mi, uint32_t column, uint32_t row,
                                uint32_t log2Width, uint32_t log2Height)
{
    const ZelVp9DecSLyrData* layer = t.layer;
    const bool sub8x8 = log2Width < 3 || log2Height < 3;
    for (uint32_t plane = 0; plane < 3; ++plane)
    {
        const PlaneGeometry_ g = Plane_(t, plane, column, row, log2Width, log2Height, mi);
        const uint32_t ss = plane ? 1 : 0;
        const uint32_t step = 1u << g.txSize, bs = 4u << g.txSize;
        // Measured in whole 8x8 units, so the limits below can lie up to 7 luma samples beyond the
        // true frame size.
        const uint32_t frameWidth = (layer->miCols * 8u) >> ss, frameHeight = (layer->miRows * 8u) >> ss;
        for (uint32_t r = 0; r < g.maxHigh; r += step)
            for (uint32_t c = 0; c < g.maxWide; c += step)
            {
                // Below 8x8 each luma 4x4 has its own mode: r and c are 0 or 1, so row 1, column 0
                // reads entry 2. Larger blocks read entry 3, and chroma has one mode for the
                // block.
                const uint32_t mode = plane    ? mi->uvMode
                                      : sub8x8 ? mi->subModes[(r << 1) + c]
                                               : mi->subModes[3];
                const uint32_t x0 = g.x + 4 * c, y0 = g.y + 4 * r;
                uint8_t* dst = g.origin + static_cast<ptrdiff_t>(4 * r) * g.stride + 4 * c;
                // The row above is missing only at the top of the frame, so prediction crosses
                // from one tile row to the next. The left column is missing at the tile's own
                // edge.
                const bool haveTop = r > 0 || row > 0;
                const bool haveLeft = c > 0 || column > t.columnStart;
                const bool haveRight = c + step < g.blocksWide;
                // Samples beyond the block's own width are used for 4x4 transforms that have
                // another transform to their right within the block: 8 samples above then,
                // otherwise just the transform's side.
                const bool aboveRight = bs == 4 && haveRight;
                const uint32_t needAbove = aboveRight ? 8 : bs;
                // Counts how many of the wanted samples exist. In a frame 360 wide, a 32x32
                // transform at x = 352 gets 8 samples from above; the predictor is told the count
                // and deals with the rest. A count of 0 means the edge is missing.
                const uint32_t availableAbove = haveTop ? std::min(needAbove, frameWidth - x0) : 0;
                const uint32_t availableLeft = haveLeft ? std::min(bs, frameHeight - y0) : 0;
                // The destination is also passed as the source: the neighbours are read from the
                // picture around the block that is being written.
                ZelVp9IntraPredictLimited(dst, g.stride, dst, g.stride, 2 + g.txSize, availableAbove,
                                          availableLeft, aboveRight ? ZEL_TRUE : ZEL_FALSE, mode);
                // A skipped block has no tokens in the stream, so reading any would put the bool
                // decoder out of step. Its contexts were cleared before this call.
                if (!mi->skip)
                    Residual_(t, mi, plane, g, r, c, plane == 0 ? mode : 0, false, dst);
            }
    }
}

// Predicts the whole block in its three planes first and then adds the residual. That order is
// possible here because the prediction reads other pictures, not the samples this block is about
// to change.
ZelVp9CodecResult ZelVp9DecoderReconInterCuWithFixedTuSize_(const Tile_& t, ZelVp9ModeInfo* mi,
                                                            const ZelVp9MvInfo* mv, uint32_t column,
                                                            uint32_t row, uint32_t log2Width,
                                                            uint32_t log2Height)
{
    const ZelVp9DecSLyrData* layer = t.layer;
    const bool sub8x8 = log2Width < 3 || log2Height < 3;
    ZelVp9InterPredParams p = {};
    const int32_t x = static_cast<int32_t>(column * 8), y = static_cast<int32_t>(row * 8);
    p.dstY = t.picture->luma + static_cast<ptrdiff_t>(y) * t.picture->lumaStride + x;
    p.dstU = t.picture->u + static_cast<ptrdiff_t>(y / 2) * t.picture->chromaStride + x / 2;
    p.dstV = t.picture->v + static_cast<ptrdiff_t>(y / 2) * t.picture->chromaStride + x / 2;
    p.lumaStride = t.picture->lumaStride;
    p.chromaStride = t.picture->chromaStride;
    // Blocks below 8x8 are predicted in one call over their 8x8 footprint, with the separate
    // vectors coming from the record in mvInfo.
    p.width = 1u << std::max(log2Width, 3u);
    p.height = 1u << std::max(log2Height, 3u);
    p.frameWidth = layer->frameWidth;
    p.frameHeight = layer->frameHeight;
    p.sub8x8Kind = sub8x8 ? 3 : 0;
    p.work = t.context->workBuffer;
    p.workStride = t.context->workStride;
    p.x = x;
    p.y = y;
    p.references = t.activeRefs;
    p.header = t.header;
    p.mvInfo = mv;
    p.modeInfo = mi;
    // A non-zero return means the block could not be predicted from its reference; the frame's
    // decoding ends with it.
    if (ZelVp9BuildInterPredictors(p) != 0)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Error in getting MC block: invalid bitstream");
        return ZEL_VP9_RESULT_INVALID_BITSTREAM;
    }
    if (mi->skip)
        return ZEL_VP9_RESULT_OK;
    // Sum of the end positions over the three planes; zero means no transform block had a
    // coefficient.
    uint32_t eobTotal = 0;
    for (uint32_t plane = 0; plane < 3; ++plane)
    {
        const PlaneGeometry_ g = Plane_(t, plane, column, row, log2Width, log2Height, mi);
        const uint32_t step = 1u << g.txSize;
        /* Inter blocks use the DCT: one scan for the plane. */
        const ZelVp9ScanOrder* scan = ZelVp9GetScan(g.txSize, 0, NULL, NULL);
        for (uint32_t r = 0; r < g.maxHigh; r += step)
            for (uint32_t c = 0; c < g.maxWide; c += step)
                eobTotal += Residual_(t, mi, plane, g, r, c, 0, true,
                                      g.origin + static_cast<ptrdiff_t>(4 * r) * g.stride + 4 * c, scan);
    }
    /* Blocks of 8x8 and up without residual are filtered as skipped. Only inter blocks of that size: intra
       blocks and smaller ones keep the flag they read, as the format's reference decoding does, since later
       blocks read it as their skip context and the filter reads it for their edges; a stream from another
       encoder must decode as there. */
    if (!sub8x8 && eobTotal == 0)
        mi->skip = 1;
    return ZEL_VP9_RESULT_OK;
}

// A skipped block reads no tokens, so nothing else would set its contexts, and later blocks would
// select probabilities from stale flags. The whole footprint is cleared, including any part beyond
// the frame's edge.
void ClearSkippedContexts_(const Tile_& t, uint32_t column, uint32_t row, uint32_t log2Width,
                           uint32_t log2Height)
{
    // In 4x4 luma units: 16 for a side of 64, 2 for a side of 8 or less. Chroma has half as many
    // entries, at least one.
    const uint32_t w4 = 1u << (std::max(log2Width, 3u) - 2), h4 = 1u << (std::max(log2Height, 3u) - 2);
    FillContext_(t.layer->aboveNonzeroContext[0] + column * 2, 0, w4);
    FillContext_(t.context->leftNonzeroContext[0] + (row & 7) * 2, 0, h4);
    for (uint32_t plane = 1; plane < 3; ++plane)
    {
        FillContext_(t.layer->aboveNonzeroContext[plane] + column, 0, std::max(w4 / 2, 1u));
        FillContext_(t.context->leftNonzeroContext[plane] + (row & 7), 0, std::max(h4 / 2, 1u));
    }
}

/* Both block kinds read and reconstruct alike; below 8x8 the modes come per sub-block. */
template <bool Sub8x8>
ZelVp9CodecResult DecodeBlockOf_(const Tile_& t, uint32_t column, uint32_t row, uint32_t log2Width,
                                 uint32_t log2Height, uint8_t partition, uint8_t level)
{
    ZelVp9DecSLyrData* layer = t.layer;
    const ZelVp9FrameHeader* h = t.header;
    const int32_t stride = layer->miStride;
    const ptrdiff_t at = static_cast<ptrdiff_t>(row) * stride + column;
    ZelVp9ModeInfo* mi = layer->modeInfo + at;
    ZelVp9MvInfo* mv = layer->mvInfo + at;
    constexpr bool sub8x8 = Sub8x8;
    /* A block asks for as many rows of the next superblock as it has 8x8 units of this one (at least
       two): half before its modes are read, half once it is reconstructed. */
    const uint32_t share = std::max(2u, 1u << (std::max(log2Width, 3u) + std::max(log2Height, 3u) - 6));
    // For 64x64 the exponent is 6 + 6 - 6, so share is 64: 32 rows here and 32 at the end. For 8x8
    // share is raised from 1 to 2, one here and one at the end, and PrefetchRows_ rounds each to a
    // pair.
    PrefetchRows_(t, share / 2);
    // Cleared first, as the neighbour pointers below are set only when the neighbour exists and
    // stay null otherwise.
    ZelVp9ModeReadArgs a = {};
    a.decoder = t.boolDecoder;
    a.header = h;
    a.probabilities = t.probs;
    a.counts = t.counts;
    a.modeInfo = mi;
    a.mvInfo = mv;
    // Availability follows the same rule as intra prediction: above needs a row in the frame, left
    // needs a column in this tile.
    if (row > 0)
    {
        a.aboveModeInfo = mi - stride;
        a.aboveMvInfo = mv - stride;
    }
    if (column > t.columnStart)
    {
        a.leftModeInfo = mi - 1;
        a.leftMvInfo = mv - 1;
    }
    a.previousMvInfo = t.previousMvs ? t.previousMvs + at : NULL;
    /* Of the previous frame's records a block reads only its first, and that only in its vector search:
       asked for here, not with the superblock's, which would fetch the many a large block never reads. */
    if (a.previousMvInfo != NULL)
    {
        __builtin_prefetch(a.previousMvInfo);
        // The last byte of the record, in case it straddles two cache lines.
        __builtin_prefetch(reinterpret_cast<const uint8_t*>(a.previousMvInfo + 1) - 1);
    }
    a.stride = stride;
    a.column = column;
    a.row = row;
    a.log2Width = log2Width;
    a.log2Height = log2Height;
    a.miCols = layer->miCols;
    a.miRows = layer->miRows;
    a.tileColumnStart = t.columnStart;
    a.tileColumnEnd = t.columnEnd;
    a.segmentMap = t.context->segmentMap;
    a.segmentMapStride = t.context->segmentMapStride;
    a.segmentMapValidWidth = t.context->segmentMapValidWidth;
    a.segmentMapValidHeight = t.context->segmentMapValidHeight;
    a.aboveSegPredContext = layer->aboveSegPredContext + column;
    // The left context covers one superblock, so the row is reduced to 0 to 7; the above context
    // runs over the whole frame width.
    a.leftSegPredContext = t.context->leftSegPredContext + (row & 7);
    // Stored ahead of the mode readers, which receive this same record through the arguments.
    mi->blockLevel = level;
    mi->partition = partition;
    ZelVp9CodecResult result;
    ZelBool isInter = ZEL_FALSE;
    if (h->intra)
    {
        if ((result = ZelVp9ReadPreIntraFrameMode_(&a)) != ZEL_VP9_RESULT_OK)
            return result;
        if (sub8x8)
            ZelVp9ReadIntraFrameSubModes_(&a);
        else
            ZelVp9ReadIntraFrameModes_(&a);
    }
    else
    {
        // This call reads what comes before the prediction modes and decides between intra and
        // inter. Its order against the reader that follows is the order of the symbols in the
        // stream.
        if ((result = ZelVp9ReadPreInterFrameMode_(&a, &isInter)) != ZEL_VP9_RESULT_OK)
            return result;
        if (isInter)
            result = sub8x8 ? ZelVp9ReadInterSubModes_(&a) : ZelVp9ReadInterModes_(&a);
        else if (sub8x8)
            ZelVp9ReadIntraBlockSubModes_(&a);
        else
            ZelVp9ReadIntraBlockModes_(&a);
        // The two intra readers return nothing, so on those paths result still holds the earlier
        // success; the inter readers can fail.
        if (result != ZEL_VP9_RESULT_OK)
            return result;
    }
    // Needs the segment id just read, and has to be in place before reconstruction, where
    // Residual_ takes the quantiser index from the record.
    mi->qIndex = static_cast<uint8_t>(SegmentQIndex_(h, mi->segmentId));
    // This tests the flag as read from the stream. An inter block that reconstruction later marks
    // as skipped needs no clearing, since Residual_ has already set its contexts to 0.
    if (mi->skip)
        ClearSkippedContexts_(t, column, row, log2Width, log2Height);
    if (isInter)
    {
        // The range check keeps Aim_'s index into the three active references valid.
        if (mv->refFrame[0] >= 1 && mv->refFrame[0] <= 3)
            t.ahead->reference = static_cast<uint32_t>(mv->refFrame[0]);
        result = ZelVp9DecoderReconInterCuWithFixedTuSize_(t, mi, mv, column, row, log2Width, log2Height);
    }
    else
        ZelVp9DecoderReconIntraCu_(t, mi, column, row, log2Width, log2Height);
    if (result != ZEL_VP9_RESULT_OK)
        return result;
    PrefetchRows_(t, share / 2);
    const uint32_t lw = std::max(log2Width, 3u), lh = std::max(log2Height, 3u);
    if (h->loopFilterLevel != 0)
    {
        // Taken after reconstruction on purpose: by now skip also covers inter blocks whose
        // residual turned out empty. Intra blocks get the full mask even when they are skipped.
        const uint32_t edgeMask = mi->skip && isInter ? 3u : ~0u;
        // Called for the chroma transform size alone; the rest of the geometry goes unused.
        const PlaneGeometry_ chroma = Plane_(t, 1, column, row, log2Width, log2Height, mi);
        if (t.reducedLoopFilter)
            ZelVp9LoopFilterSetBlockEdgesFixedTu(&layer->loopFilter, column, row, lw, lh, mi->txSize,
                                                 mi->segmentId, static_cast<uint32_t>(mv->refFrame[0]),
                                                 edgeMask);
        else
            ZelVp9LoopFilterSetBlockEdges(&layer->loopFilter, column, row, lw, lh, layer->miCols,
                                          layer->miRows, mi->txSize, chroma.txSize, mi->segmentId,
                                          static_cast<uint32_t>(mv->refFrame[0]), mi->subModes[3], edgeMask);
    }
    // Spreads the block's first record over the 8x8 units it covers, so that later neighbours find
    // it from whichever unit they touch. It comes last because qIndex and skip get their final
    // values along the way.
    ZelVp9CopyBlockAndModeInfo(mi, mv, stride, lw, lh);
    return ZEL_VP9_RESULT_OK;
}

ZelVp9CodecResult ZelVp9DecodeBlock_(const Tile_& t, uint32_t column, uint32_t row, uint32_t log2Width,
                                     uint32_t log2Height, uint8_t partition, uint8_t level)
{
    return DecodeBlockOf_<false>(t, column, row, log2Width, log2Height, partition, level);
}

/* 8x4, 4x8 and 4x4 blocks. */
ZelVp9CodecResult ZelVp9DecodeSub8x8Block_(const Tile_& t, uint32_t column, uint32_t row, uint32_t log2Width,
                                           uint32_t log2Height, uint8_t partition, uint8_t level)
{
    return DecodeBlockOf_<true>(t, column, row, log2Width, log2Height, partition, level);
}

/* The block or blocks that a partition other than SPLIT gives at one level (log2Size8: 0 for 8x8 up to
   3 for 64x64), and the partition contexts over them. */
ZelVp9CodecResult DecodePartitionBlocks_(const Tile_& t, uint32_t column, uint32_t row, uint32_t log2Size8,
                                         uint32_t partition, bool hasRows, bool hasCols)
{
    const uint32_t n8 = 1u << log2Size8, half = n8 >> 1;
    const uint32_t size = 3 + log2Size8;
    const uint8_t level = static_cast<uint8_t>(3 - log2Size8);
    const uint8_t p = static_cast<uint8_t>(partition);
    ZelVp9CodecResult result = ZEL_VP9_RESULT_OK;
    uint32_t subWidth = size, subHeight = size;
    if (half == 0)
    {
        // Bit 1 of the partition halves the width and bit 0 the height: 1 gives 8x4, 2 gives 4x8,
        // 3 gives 4x4. One call decodes all sub-blocks of the 8x8, as they share one record.
        subWidth = (partition & 2) ? 2 : 3;
        subHeight = (partition & 1) ? 2 : 3;
        result = partition == 0 ? ZelVp9DecodeBlock_(t, column, row, subWidth, subHeight, p, level)
                                : ZelVp9DecodeSub8x8Block_(t, column, row, subWidth, subHeight, p, level);
    }
    else if (partition == 0)
        result = ZelVp9DecodeBlock_(t, column, row, size, size, p, level);
    else if (partition == 1)
    {
        subHeight = size - 1;
        result = ZelVp9DecodeBlock_(t, column, row, size, subHeight, p, level);
        // The second half exists only when its first row lies inside the frame; the same holds for
        // columns in the vertical case below.
        if (result == ZEL_VP9_RESULT_OK && hasRows)
            result = ZelVp9DecodeBlock_(t, column, row + half, size, subHeight, p, level);
    }
    else if (partition == 2)
    {
        subWidth = size - 1;
        result = ZelVp9DecodeBlock_(t, column, row, subWidth, size, p, level);
        if (result == ZEL_VP9_RESULT_OK && hasCols)
            result = ZelVp9DecodeBlock_(t, column + half, row, subWidth, size, p, level);
    }
    else
    {
        // The walk in ZelVp9DecodeSb_ takes a SPLIT above 8x8 apart before calling here, so a
        // value reaching this branch fits no partition at this level.
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Error in SB decoding: invaild partition - %d",
                static_cast<int>(partition));
        return ZEL_VP9_RESULT_INVALID_BITSTREAM;
    }
    // The width goes into the contexts above, the height into those on the left, over the whole n8
    // units. A 64x64 area split into two 64x32 blocks writes 0 (side 6) eight times above and 8
    // (side 5) eight times on the left.
    FillContext_(t.layer->abovePartitionContext + column, kPartitionContext_[subWidth], n8);
    FillContext_(t.context->leftPartitionContext + (row & 7), kPartitionContext_[subHeight], n8);
    return result;
}

/* The 64 8x8 cells of a superblock in the order the standard's partition walk reaches them, and the
   largest block level (0 for 64x64 to 3 for 8x8) that can start at each. */
struct SbWalk_
{
    uint8_t column[64], row[64], level[64];
};

// Column and row come from the interleaved bits of the cell number: bits 0, 2 and 4 form the
// column, bits 1, 3 and 5 the row. Cell 27 is binary 011011, so column 5 and row 3.
constexpr SbWalk_ MakeSbWalk_()
{
    SbWalk_ w = {};
    for (uint32_t z = 0; z < 64; ++z)
    {
        w.column[z] = static_cast<uint8_t>((z & 1) | ((z >> 1) & 2) | ((z >> 2) & 4));
        w.row[z] = static_cast<uint8_t>(((z >> 1) & 1) | ((z >> 2) & 2) | ((z >> 3) & 4));
        // A block can start at a cell whose number is a multiple of the cells it covers: 64 for
        // 64x64, 16 for 32x32, 4 for 16x16. Cell 16 therefore has level 1, cell 4 level 2 and cell
        // 27 level 3.
        w.level[z] = static_cast<uint8_t>(z == 0 ? 0 : z % 16 == 0 ? 1 : z % 4 == 0 ? 2 : 3);
    }
    return w;
}

constexpr SbWalk_ kSbWalk_ = MakeSbWalk_();

/* The first 8x8 column of tile column tc. */
uint32_t TileColumnStart_(const ZelVp9DecSLyrData* layer, uint32_t tc)
{
    // Superblocks are shared out by a rounded-down product. For 30 superblock columns in 4 tiles,
    // the tiles start at superblocks 0, 7, 15 and 22, or units 0, 56, 120 and 176. The cap keeps a
    // start within the frame when its last superblock is partial.
    return std::min<uint32_t>(((tc * layer->sb64Cols) >> layer->tileColsLog2) * 8, layer->miCols);
}

/* What the blocks of the context's tile read. */
Tile_ TileOf_(const ZelVp9FrameHeader* h, ZelVp9DecSLyrData* layer, ZelVp9ThreadScratch* context,
              ZelPaddedImage* const* activeRefs, ZelVp9ProbContext* probabilities, ZelVp9SymbolCounts* counts,
              ZelVp9BoolDecoder* boolDecoder)
{
    Tile_ t;
    t.probs = probabilities;
    t.counts = counts;
    t.layer = layer;
    t.header = h;
    t.context = context;
    t.picture = layer->currentPicture;
    t.activeRefs = activeRefs;
    t.boolDecoder = boolDecoder;
    t.previousMvs = context->previousMvs;
    t.tokenCounts = h->errorResilientMode || h->frameParallelDecodingMode ? NULL : counts;
    // The bounds come from the context, so the tile loop has to store them there before the first
    // superblock of a tile; ZelVp9DecodeSb_ builds its own Tile_ from them.
    t.columnStart = context->tileColStart;
    t.columnEnd = context->tileColEnd;
    /* Lossless belongs to the frame, as the bitstream defines it: only then are its transforms all 4x4, so a
       segment whose index is 0 in a lossy frame still takes the transforms. */
    t.lossless = h->baseQIdx == 0 && h->deltaQYDc == 0 && h->deltaQUvDc == 0 && h->deltaQUvAc == 0;
    // This condition and the one in ZelVp9DecoderLoopFilterFrame_ must agree: one decides which
    // edges the blocks record, the other whether the matching filter runs.
    t.reducedLoopFilter = layer->temporalLayerId != 0 && layer->speedMode != 0;
    // Points at a record in the frame of ZelVp9DecodeTiles_, so a Tile_ built here is usable only
    // while that call is running.
    t.ahead = static_cast<Ahead_*>(context->prefetch);
    return t;
}

/* The context's superblock, its cells walked in order without recursion: a SPLIT
   goes one level down at the same cell, a decoded block moves on by the cells it covers, and a cell
   outside the frame by the step of the last block, since every cell that step passes over lies
   outside too. */
ZelVp9CodecResult ZelVp9DecodeSb_(const ZelVp9FrameHeader* header, ZelVp9DecSLyrData* layer,
                                  ZelVp9ThreadScratch* context, ZelPaddedImage* const* activeRefs,
                                  ZelVp9ProbContext* probabilities, ZelVp9SymbolCounts* counts,
                                  ZelVp9BoolDecoder* boolDecoder)
{
    const Tile_ t = TileOf_(header, layer, context, activeRefs, probabilities, counts, boolDecoder);
    const uint32_t column = context->sbCol * 8u, row = context->sbRow * 8u;
    // Cell 0 of a superblock in the tile loop lies inside the frame, so this start value is
    // replaced by a real step before a cell outside can use it.
    uint32_t step = 64;
    for (uint32_t z = 0; z < 64; z += step)
    {
        const uint32_t c = column + kSbWalk_.column[z], r = row + kSbWalk_.row[z];
        // The loop then advances by the previous step. With four unit columns left, a 32x32 block
        // at cell 0 gives a step of 16; cell 16, at column 4, is outside and is passed with the
        // same step to cell 32, at row 4.
        if (c >= layer->miCols || r >= layer->miRows)
            continue;
        // One read of each context serves the whole descent: going down a level decodes no block,
        // so neither value can change until the loop ends.
        const uint8_t above = layer->abovePartitionContext[c];
        const uint8_t left = t.context->leftPartitionContext[r & 7];
        // Turns the level into the log2 of the size in 8x8 units: level 0 gives 3, a side of 64
        // samples.
        uint32_t log2Size8 = 3u - kSbWalk_.level[z], partition;
        bool hasRows, hasCols;
        for (;;)
        {
            const uint32_t half = (1u << log2Size8) >> 1;
            // Tells whether the lower half starts inside the frame. At the edge this limits which
            // partitions can be coded, so the reader needs both flags to consume the right
            // symbols.
            hasRows = r + half < layer->miRows;
            hasCols = c + half < layer->miCols;
            partition = ZelVp9ReadPartition_(t.boolDecoder, t.probs, t.counts, above, left, log2Size8,
                                             hasRows ? ZEL_TRUE : ZEL_FALSE, hasCols ? ZEL_TRUE : ZEL_FALSE);
            // At 8x8 the value 3 means four 4x4 blocks rather than another level, so the descent
            // stops there as well.
            if (partition != 3 || log2Size8 == 0)
                break;
            --log2Size8;
        }
        const ZelVp9CodecResult result = DecodePartitionBlocks_(t, c, r, log2Size8, partition, hasRows, hasCols);
        if (result != ZEL_VP9_RESULT_OK)
            return result;
        // A block area of side 2^n units covers 4^n cells: 1 for 8x8, 4 for 16x16, 64 for 64x64.
        // The step is the same when a partition cut the area into two blocks.
        step = 1u << (2 * log2Size8);
    }
    return ZEL_VP9_RESULT_OK;
}

ZelVp9CodecResult ZelVp9DecodeTiles_(const ZelVp9FrameHeader* h, ZelVp9DecSLyrData* layer,
                                     ZelVp9ThreadScratch* context, ZelPaddedImage* const* activeRefs,
                                     ZelVp9ProbContext* probabilities, ZelVp9SymbolCounts* counts,
                                     ZelVp9BoolDecoder* boolDecoder)
{
    /* the frame's reader, which the compressed header's decoder left at the tiles */
    ZelBitstream* bits = boolDecoder->bits;
    // At least one byte has to remain after the compressed header; this also keeps the subtraction
    // for remaining below from wrapping.
    if (bits->bytePos >= bits->size)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Error in tile parsing: bitstream is too small");
        return ZEL_VP9_RESULT_INVALID_BITSTREAM;
    }
    // The contexts above are cleared for the full width at the start of the frame, while those on
    // the left are cleared for each superblock row of a tile. Luma non-zero flags have two entries
    // per 8x8 column, hence twice the length.
    const size_t stride = static_cast<size_t>(layer->miStride);
    memset(layer->abovePartitionContext, 0, stride);
    memset(layer->aboveSegPredContext, 0, stride);
    memset(layer->aboveNonzeroContext[0], 0, 2 * stride);
    memset(layer->aboveNonzeroContext[1], 0, stride);
    memset(layer->aboveNonzeroContext[2], 0, stride);
    /* Clear once here; the blocks leave them so. */
    memset(context->lumaCoefficients, 0, 64 * 64 * sizeof(int16_t));
    memset(context->uCoefficients, 0, 32 * 32 * sizeof(int16_t));
    memset(context->vCoefficients, 0, 32 * 32 * sizeof(int16_t));
    Ahead_ ahead = {};
    // No superblock has this row, so the first one fails the comparison in the loop and is aimed
    // at. Reference 1 below gives Aim_ a valid index before any inter block has been decoded.
    ahead.row = ~0u;
    ahead.reference = 1;
    // Each superblock call picks the record up from the context, so progress in one superblock
    // carries over to the next.
    context->prefetch = &ahead;
    ZelPaddedImage* picture = layer->currentPicture;
    ZelBitstream tileBits;
    ZelVp9BoolDecoder tileDecoder;
    // The tile's decoder is bound by address and initialised afresh for each tile; the column
    // bounds are overwritten per tile too.
    Tile_ t = TileOf_(h, layer, context, activeRefs, probabilities, counts, &tileDecoder);
    const uint32_t tileCols = 1u << layer->tileColsLog2, tileRows = 1u << layer->tileRowsLog2;
    if (tileCols > kMaxTileCols_)
        return TileError_("too many tile columns", 0, tileCols);
    /* A row is filtered one row behind while the last tile column of a tile row is decoded, over rows
       still in cache: once the row below it holds the unfiltered samples its intra prediction reads. */
    const bool filterRows = h->loopFilterLevel != 0 && !t.reducedLoopFilter;
    const uint32_t frameWidth = layer->miCols * 8u, frameHeight = layer->miRows * 8u;
    // The number of superblock rows that have been through the loop filter.
    uint32_t filtered = 0;
    uint32_t remaining = bits->size - bits->bytePos;
    for (uint32_t tr = 0; tr < tileRows; ++tr)
    {
        const uint32_t rowStart =
            std::min<uint32_t>(((tr * layer->sb64Rows) >> layer->tileRowsLog2) * 8, layer->miRows);
        const uint32_t rowEnd =
            std::min<uint32_t>((((tr + 1) * layer->sb64Rows) >> layer->tileRowsLog2) * 8, layer->miRows);
        for (uint32_t tc = 0; tc < tileCols; ++tc)
        {
            uint32_t tileSize;
            // The last tile has no size field and takes whatever is left; every other tile is
            // preceded by four bytes of size.
            if (tr == tileRows - 1 && tc == tileCols - 1)
            {
                tileSize = remaining;
                if (tileSize == 0)
                    return TileError_("invalid tile_size", tr, tc);
            }
            else
            {
                if (remaining < 4)
                    return TileError_("invalid tile_size", tr, tc);
                tileSize = ZelVp9ReadBytes(bits, 4);
                // Rejects equality as well, because at least one byte must be left for the tiles
                // that follow: with 100 bytes remaining, a size of 95 passes and 96 does not. The
                // sum is 64 bits wide, so a size near the 32-bit limit cannot wrap past the test.
                if (static_cast<uint64_t>(tileSize) + 4 >= remaining)
                    return TileError_("invalid tile_size", tr, tc);
                remaining -= tileSize + 4;
            }
            t.columnStart = TileColumnStart_(layer, tc);
            t.columnEnd =
                std::min<uint32_t>((((tc + 1) * layer->sb64Cols) >> layer->tileColsLog2) * 8, layer->miCols);
            context->tileSize = tileSize;
            // ZelVp9DecodeSb_ reads the bounds from the context, not from t, so both copies have
            // to be kept the same.
            context->tileColStart = static_cast<uint16_t>(t.columnStart);
            context->tileColEnd = static_cast<uint16_t>(t.columnEnd);
            context->tileRowStart = static_cast<uint16_t>(rowStart);
            context->tileRowEnd = static_cast<uint16_t>(rowEnd);
            // The tile is read through its own copy of the reader. The frame's reader is moved by
            // the coded tile size afterwards, so it does not matter how far the bool decoder got
            // within the tile.
            tileBits = *bits;
            if (!ZelVp9BoolDecoderInit(&tileDecoder, &tileBits, tileSize))
                return TileError_("invalid bitstream", tr, tc);
            const bool lastColumn = tc + 1 == tileCols;
            for (uint32_t row = rowStart; row < rowEnd; row += 8)
            {
                // A tile's superblock row starts with nothing on its left, as the samples and
                // modes there belong to another tile or lie outside the frame.
                ZelVp9ThreadScratchClearLeft(t.context);
                /* The last superblock of a row or tile has aimed at this one. */
                if (ahead.column != t.columnStart || ahead.row != row)
                    Aim_(t, t.columnStart, row);
                for (uint32_t column = t.columnStart; column < t.columnEnd; column += 8)
                {
                    // Requests what the previous superblock's blocks left over for this one. It
                    // must come before Aim_ below, which overwrites the pointers and the count.
                    PrefetchRows_(t, 64);
                    // Aims at the superblock decoded next: to the right, else the start of the
                    // next row in this tile, else the start of the next tile column. After the
                    // last tile column nothing is aimed at here, and the check at the start of the
                    // row makes up for it.
                    if (column + 8 < t.columnEnd)
                        Aim_(t, column + 8, row);
                    else if (row + 8 < rowEnd)
                        Aim_(t, t.columnStart, row + 8);
                    else if (!lastColumn)
                        Aim_(t, TileColumnStart_(layer, tc + 1), rowStart);
                    context->sbCol = static_cast<uint16_t>(column / 8);
                    context->sbRow = static_cast<uint16_t>(row / 8);
                    context->sbIndex =
                        static_cast<uint16_t>(context->sbRow * layer->sb64Cols + context->sbCol);
                    ZelVp9CodecResult result =
                        ZelVp9DecodeSb_(h, layer, context, activeRefs, probabilities, counts, &tileDecoder);
                    if (result != ZEL_VP9_RESULT_OK)
                        return result;
                    // Tested after each superblock, so a tile that runs past the data stops there
                    // rather than at the end of the tile.
                    if (tileBits.bytePos > tileBits.size)
                        return TileError_("invalid bitstream", tr, tc, "; went over the coded BS");
                }
                // After superblock row 0 nothing is filtered; after row 1, row 0 is. With several
                // tile columns the test waits for the last one, since until then part of the row
                // is not decoded yet.
                if (filterRows && lastColumn && row / 8 > filtered)
                {
                    ZelVp9LoopFilterFrame(0, filtered, layer->sb64Cols, row / 8 - filtered,
                                          &layer->loopFilter, picture, frameWidth, frameHeight);
                    filtered = row / 8;
                }
            }
            // Skips the tile by its coded size and keeps the bit position in step with the byte
            // position, so that the next size field is read from the right place.
            bits->bytePos += tileSize;
            bits->bitPos = bits->bytePos * 8;
        }
    }
    // The bottom rows have no row below that would have triggered them, so they are filtered once
    // all tiles are done.
    if (filterRows && layer->sb64Rows > filtered)
        ZelVp9LoopFilterFrame(0, filtered, layer->sb64Cols, layer->sb64Rows - filtered, &layer->loopFilter,
                              picture, frameWidth, frameHeight);
    return ZEL_VP9_RESULT_OK;
}

/* The superframe's frames as (offset, size) pairs; one frame when the data carries no valid index. */
uint32_t ZelVp9ParseSuperframeIndex_(const uint8_t* data, uint32_t size, uint32_t offsets[8],
                                     uint32_t sizes[8], uint32_t* indexBytes)
{
    *indexBytes = 0;
    if (size > 0)
    {
        const uint8_t marker = data[size - 1];
        // The last byte must start with the bits 110. Its low three bits hold the frame count less
        // one, the next two the bytes per size less one: 0xC9 means 2 frames with 2-byte sizes, an
        // index of 2 + 2 * 2 = 6 bytes.
        if ((marker & 0xE0) == 0xC0)
        {
            const uint32_t frames = (marker & 7) + 1, bytes = ((marker >> 3) & 3) + 1;
            const uint32_t total = 2 + bytes * frames;
            // The marker byte has to stand at both ends of the index. If it does not, the last
            // byte is taken as ordinary frame data and the packet as a single frame.
            if (size >= total && data[size - total] == marker)
            {
                const uint8_t* p = data + size - total + 1;
                uint32_t offset = 0;
                for (uint32_t i = 0; i < frames; ++i)
                {
                    uint32_t s = 0;
                    // Sizes are stored with the lowest byte first.
                    for (uint32_t b = 0; b < bytes; ++b)
                        s |= static_cast<uint32_t>(*p++) << (8 * b);
                    offsets[i] = offset;
                    sizes[i] = s;
                    // Frames follow one another without gaps, so each offset is the sum of the
                    // sizes before it. The sizes are not compared with the data here;
                    // ZelVp9DecoderDecode checks each frame before decoding it.
                    offset += s;
                }
                *indexBytes = total;
                return frames;
            }
        }
    }
    offsets[0] = 0;
    sizes[0] = size;
    return 1;
}

void ResetProbabilities_(ZelVp9Decoder* d)
{
    // Called for independent frames before the working probabilities are loaded. Key frames,
    // error-resilient frames and reset code 3 restore every saved context, code 2 just the one the
    // frame names, and other codes leave them as they are.
    ZelVp9FrameHeader* h = &d->header;
    if (h->frameType == 0 || h->errorResilientMode || h->resetFrameContext == 3)
        for (ZelVp9ProbContext& saved : d->savedProbs)
            saved = ZelVp9DefaultProbContext;
    else if (h->resetFrameContext == 2)
        d->savedProbs[h->frameContextIdx & 3] = ZelVp9DefaultProbContext;
    // Has to follow the reset, which may still need the coded index. From here on the frame loads
    // from, and saves to, context 0.
    h->frameContextIdx = 0;
}

/* Allocates or grows the previous segment ids to the layer's size, keeping what is valid. */
ZelVp9CodecResult ZelVp9DecoderResizeSegIdMap_(ZelVp9Decoder* d, const ZelVp9DecSLyrData* layer)
{
    const uint32_t width = static_cast<uint32_t>(layer->miStride), height = layer->sb64Rows * 8u;
    // The map only grows; a smaller frame keeps the larger allocation and its stride, and the
    // valid size tells how much of it means something.
    if (d->segMap != NULL && d->segMapWidth >= width && d->segMapHeight >= height)
        return ZEL_VP9_RESULT_OK;
    // The larger of old and new in each direction, so that the old valid rows fit even when one
    // side has become smaller.
    const uint32_t newWidth = std::max(width, d->segMapWidth), newHeight = std::max(height, d->segMapHeight);
    // Allocated before the old map is given up, so a failure leaves the decoder with the map it
    // had.
    uint8_t* map = static_cast<uint8_t*>(ZelAllocatorAllocate(Base_(d), size_t(newWidth) * newHeight));
    if (map == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "%s: Error %s buffer for storing previous segment ID info",
                Text_(ZEL_VP9_RESULT_NO_MEMORY), d->segMap ? "resizing" : "constructing");
        return ZEL_VP9_RESULT_NO_MEMORY;
    }
    memset(map, 0, size_t(newWidth) * newHeight);
    if (d->segMap != NULL)
    {
        // Copied row by row because the row length can differ between the two maps. What lies
        // outside the old valid area stays 0.
        for (uint32_t r = 0; r < d->segMapValidHeight; ++r)
            memcpy(map + size_t(r) * newWidth, d->segMap + size_t(r) * d->segMapWidth, d->segMapValidWidth);
        ZelAllocatorDeallocate(Base_(d), d->segMap, size_t(d->segMapWidth) * d->segMapHeight);
    }
    else
    {
        d->segMapValidWidth = layer->miCols;
        d->segMapValidHeight = layer->miRows;
    }
    d->segMap = map;
    d->segMapWidth = newWidth;
    d->segMapHeight = newHeight;
    return ZEL_VP9_RESULT_OK;
}

// True while any reference slot points at the picture, in which case it has to outlive its layer's
// pool.
bool HeldBySlot_(const ZelVp9Decoder* d, const ZelPaddedImage* picture)
{
    for (const ZelPaddedImage* slot : d->refSlots)
        if (slot == picture)
            return true;
    return false;
}

/* A layer that showed an existing slot may hold a picture of another layer's pool, or an orphan; when
   that picture is about to be destroyed the layer gives it up rather than keep a dangling pointer. */
void ForgetDyingPicture_(ZelVp9Decoder* d, const ZelPaddedImage* dying)
{
    // All layers are searched, since a shown existing frame can put one layer's picture into
    // another layer's currentPicture.
    for (ZelVp9DecSLyrData* layer : d->layers)
    {
        if (layer != NULL && layer->currentPicture == dying)
            layer->currentPicture = NULL;
        if (layer != NULL && layer->heldConcealedPicture == dying)
            layer->heldConcealedPicture = NULL;
    }
    /* the last frame's references guide the concealment of the layers above it */
    for (ZelPaddedImage*& reference : d->activeRefs)
        if (reference == dying)
            reference = NULL;
}

/* The orphans the slot refresh is about to destroy: those no slot outside the mask keeps. */
void ForgetOrphansLeavingSlots_(ZelVp9Decoder* d, const ZelPaddedImage* picture, uint8_t refreshMask)
{
    for (uint32_t k = 0; k < d->orphanCount; ++k)
    {
        const ZelPaddedImage* orphan = d->orphans[k];
        bool leaves = false, stays = false;
        // The same picture may sit in several slots. It goes away only if each slot holding it is
        // refreshed, so one unrefreshed slot sets stays and saves it.
        for (uint32_t i = 0; i < ZEL_VP9_REF_SLOTS; ++i)
            if (d->refSlots[i] == orphan)
                ((refreshMask >> i) & 1 ? leaves : stays) = true;
        if (orphan != picture && leaves && !stays)
            ForgetDyingPicture_(d, orphan);
    }
}

/* The frame's size differs from what the layer holds: its pictures still in a slot become orphans,
   the rest go, and the arrays are rebuilt. */
ZelVp9CodecResult ResizeLayer_(ZelVp9Decoder* d, ZelVp9DecSLyrData* layer)
{
    // A width of 0 marks a layer that holds no arrays or pictures yet, as on its first frame.
    if (layer->allocatedWidth != 0)
    {
        // Pointers to pictures that no slot holds are dropped first, while the pool still lists
        // those pictures; retiring the pool below ends their life.
        for (uint32_t i = 0; i < layer->pool.count; ++i)
            if (layer->pool.pictures[i] != NULL && !HeldBySlot_(d, layer->pool.pictures[i]))
                ForgetDyingPicture_(d, layer->pool.pictures[i]);
        // The vectors remembered for the next frame may be in one of the two arrays about to be
        // freed.
        if (d->prevFrameMvs == layer->mvInfo || d->prevFrameMvs == layer->previousMvInfo)
            d->prevFrameMvs = NULL;
        ZelVp9FramePoolRetire(&layer->pool, d->refSlots, d->orphans, &d->orphanCount);
        ZelVp9DecSLyrDataDestruct(layer);
    }
    if (ZelVp9DecSLyrDataConstruct(layer, &d->allocator) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(),
                "%s: Error constructing spatial layer data for new resolution",
                Text_(ZEL_VP9_RESULT_NO_MEMORY));
        return ZEL_VP9_RESULT_NO_MEMORY;
    }
    return ZEL_VP9_RESULT_OK;
}

/* Block counts of the movement alert over its region scaled to the layer: still blocks, moving
   blocks, and blocks moving faster than the threshold allows for the time since their reference. */
void ZelVp9DecoderComputeMovementStats_(ZelVp9Decoder* d, const ZelVp9DecSLyrData* layer, uint32_t timestamp)
{
    ZelMovementAlertData* data = &d->imageInfo.movementAlertData;
    data->count0 = data->count1 = data->count2 = 0;
    const ZelMovementAlertConfig& cfg = d->movementAlertConfig;
    // Besides the switch, this guards the divisions by the reference width and height below.
    if (!cfg.enable || cfg.referenceWidth <= 0 || cfg.referenceHeight <= 0)
    {
        data->alert = 0;
        return;
    }
    const uint32_t w = layer->frameWidth, h = layer->frameHeight;
    const uint32_t rw = uint32_t(cfg.referenceWidth), rh = uint32_t(cfg.referenceHeight);
    // The region is given relative to the reference size and scaled to 8x8 units of the layer.
    // With a layer 1280 wide, a reference width of 640 and a region from 100 to 200, the columns
    // run from 25 to 50, the last one rounded up, included and capped at the frame's last column.
    const uint32_t firstColumn = w * uint32_t(cfg.regionX0) / rw / 8,
                   firstRow = h * uint32_t(cfg.regionY0) / rh / 8;
    const uint32_t lastColumn =
        std::min<uint32_t>((w * uint32_t(cfg.regionX1) / rw + 7) / 8, layer->miCols - 1u);
    const uint32_t lastRow =
        std::min<uint32_t>((h * uint32_t(cfg.regionY1) / rh + 7) / 8, layer->miRows - 1u);
    const int64_t threshold = int64_t(w) * cfg.motionThreshold / int64_t(rw);
    uint32_t blocks = 0;
    for (uint32_t r = firstRow; r <= lastRow; ++r)
        for (uint32_t c = firstColumn; c <= lastColumn; ++c)
        {
            ++blocks;
            const ZelVp9MvInfo* mv = layer->mvInfo + ptrdiff_t(r) * layer->miStride + c;
            const int8_t reference = mv->refFrame[0];
            // Blocks without an inter reference have no vector to judge and are counted in count0.
            if (reference <= 0)
            {
                ++data->count0;
                continue;
            }
            const ZelPaddedImage* picture = d->header.intra ? NULL : d->activeRefs[(reference - 1) & 3];
            const ZelVp9Mv v = mv->mv[0][0];
            if (picture != NULL && v.x == 0 && v.y == 0)
            {
                // A zero vector adds to count0 only when the reference carries the frame's own
                // timestamp, as another layer's picture of the same instant does.
                data->count0 += picture->codecField == timestamp;
                continue;
            }
            // Vectors are in eighths of a sample. The right shift rounds down, so 7 becomes 0 but
            // -1 becomes -1.
            const int64_t rows = v.y >> 3, columns = v.x >> 3;
            if (rows == 0 && columns == 0)
                continue;
            ++data->count1;
            // Also guarantees that delta is above zero for the division that follows.
            if (picture == NULL || picture->codecField >= timestamp || picture->width != w ||
                picture->height != h)
                continue;
            const int64_t delta = timestamp - picture->codecField;
            // The reference distance in time becomes a rounded rate on a 90000-per-second clock. A
            // delta of 3000 gives 30, and f comes out as the threshold; a delta of 6000 gives 15
            // and twice the threshold. The limit thus grows with the time since the reference.
            const int64_t e = ((delta >> 1) + 90000) / delta;
            /* Over two seconds the allowed distance has no bound: no speed is too fast. */
            if (e == 0)
                continue;
            const int64_t f = (e / 2 + 30 * threshold) / e;
            // Compares squared lengths, which avoids a square root; a vector exactly at the limit
            // counts as fast.
            data->count2 += rows * rows + columns * columns >= f * f;
        }
    ZelMovementAlertUpdate(data, &cfg, timestamp, blocks);
}

/* The full loop filter runs row by row behind the tiles, while their rows are still in the cache; only
   the reduced filter of the upper temporal layers is left for the whole picture. */
void ZelVp9DecoderLoopFilterFrame_(const ZelVp9FrameHeader* h, ZelVp9DecSLyrData* layer, ZelPaddedImage* picture)
{
    if (h->loopFilterLevel != 0 && layer->temporalLayerId != 0 && layer->speedMode != 0)
        ZelVp9LoopFilterFrameFixedTu(layer->sb64Cols, layer->sb64Rows, &layer->loopFilter, picture);
}

// Decodes one frame, or shows an existing one. The reference slots, adapted probabilities and
// last-frame record are updated after the tiles have decoded without error. Within that last
// stretch the order matters too, because several steps read values that later ones replace.
ZelVp9CodecResult DecodeFrame_(ZelVp9Decoder* d, ZelVp9DecSLyrData* layer, const uint8_t* data, uint32_t size,
                               uint32_t timestamp, bool computeMovement, bool* shownExisting)
{
    ZelVp9FrameHeader* h = &d->header;
    ZelBitstream bits;
    ZelBitstreamConstruct(&bits, const_cast<uint8_t*>(data), size);
    ZelVp9CodecResult result = ZelVp9HdrReadUncompressedHdr_(h, layer, &bits, d->refSlots);
    if (result != ZEL_VP9_RESULT_OK)
        return result;
    if (h->showExistingFrame)
    {
        // The mask matches the eight reference slots. No picture is decoded here, and the layer's
        // current picture may now belong to another layer's pool, which is why ForgetDyingPicture_
        // looks at all layers.
        ZelPaddedImage* shown = d->refSlots[h->frameToShowMapIdx & 7];
        /* A slot nothing was decoded into has no picture to show: success would hand out none. */
        if (shown == NULL || !shown->refMark)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "%s: The frame to show is missing",
                    Text_(ZEL_VP9_RESULT_MISSING_REF));
            return ZEL_VP9_RESULT_MISSING_REF;
        }
        shown->output = 1;
        layer->currentPicture = shown;
        *shownExisting = true;
        return ZEL_VP9_RESULT_OK;
    }
    layer->loopFilterLevel = h->loopFilterLevel;
    const bool independent = h->intra || h->errorResilientMode;
    // Vectors of the last frame are used only if that frame was shown, was not intra-only and had
    // this frame's size, and this frame is not independent. Blocks address those records by their
    // own position and stride, so equal sizes are essential.
    d->usePrevFrameMvs = d->anyFrameDecoded && d->lastFrame.showFrame && !d->lastFrame.intraOnly &&
                         !independent && layer->frameWidth == d->lastFrame.width &&
                         layer->frameHeight == d->lastFrame.height && d->prevFrameMvs != NULL;
    d->imageInfo.timestamp = timestamp;
    if (layer->spatialLayerId < ZEL_DECODED_IMAGE_INFO_LAYERS)
        d->imageInfo.qp[layer->spatialLayerId] = h->baseQIdx;
    // Also true for a layer's first frame, whose allocated size is still 0.
    if (layer->allocatedWidth != layer->frameWidth || layer->allocatedHeight != layer->frameHeight)
        if ((result = ResizeLayer_(d, layer)) != ZEL_VP9_RESULT_OK)
            return result;
    /* Segment ids, like everything else, start from an independent frame. */
    if (d->segMap == NULL && !independent)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "%s: First frame received is not independent",
                Text_(ZEL_VP9_RESULT_INVALID_BITSTREAM));
        return ZEL_VP9_RESULT_INVALID_BITSTREAM;
    }
    // The map must exist and cover the frame before it is cleared below and handed to the blocks.
    if ((result = ZelVp9DecoderResizeSegIdMap_(d, layer)) != ZEL_VP9_RESULT_OK)
        return result;
    /* Segment ids are predicted only from a frame of the same size: a frame of another size, such as
       the lower layer's picture before an upper layer's frame, leaves them all 0. */
    const bool sizeChanged = d->anyFrameDecoded && (layer->frameWidth != d->lastFrame.width ||
                                                    layer->frameHeight != d->lastFrame.height);
    if (independent || sizeChanged)
    {
        // Clears the whole allocation, not just this frame's part, so that no old ids reappear
        // when a later frame is larger.
        memset(d->segMap, 0, size_t(d->segMapWidth) * d->segMapHeight);
        d->segMapValidWidth = layer->miCols;
        d->segMapValidHeight = layer->miRows;
    }
    // Must precede the load of d->probs: it rewrites saved contexts and sets frameContextIdx to 0.
    if (independent)
        ResetProbabilities_(d);
    ZelPaddedImage* picture =
        ZelVp9FramePoolGetDecodeFrame(&layer->pool, layer->temporalLayerId, timestamp, h->showFrame);
    if (picture == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "%s: No more pic buffer for decoding current frame",
                Text_(ZEL_VP9_RESULT_NO_MEMORY));
        return ZEL_VP9_RESULT_NO_MEMORY;
    }
    layer->currentPicture = picture;
    // A copy: the compressed header changes it for this frame, and the saved context stays
    // untouched until the adaptation at the end.
    d->probs = d->savedProbs[h->frameContextIdx & 3];
    uint8_t partitionProbs[16][3];
    // Keeps the context's own partition probabilities, as an intra frame overwrites them in the
    // working copy with the key-frame table; they are put back into the saved context after
    // adaptation.
    memcpy(partitionProbs, d->probs.partition, sizeof(partitionProbs));
    if (h->intra)
        memcpy(d->probs.partition, ZelVp9KfPartitionProbs, sizeof(partitionProbs));
    /* Only backward adaptation reads the counts; a frame without it leaves them to the next that has. */
    if (!h->errorResilientMode && !h->frameParallelDecodingMode)
        ZelVp9ClearCounts(&d->counts);
    ZelVp9BoolDecoder boolDecoder;
    if (!ZelVp9BoolDecoderInit(&boolDecoder, &bits, h->headerSizeInBytes))
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Error in initializing the BAC: invalid bitstream");
        return ZEL_VP9_RESULT_INVALID_HEADER;
    }
    ZelVp9HdrReadCompressedHdr_(h, &d->probs, &boolDecoder);
    // Closing the header's decoder leaves the frame's reader at the first tile, where
    // ZelVp9DecodeTiles_ picks it up through boolDecoder.bits.
    ZelVp9BoolDecoderExit(&boolDecoder);
    if (h->loopFilterLevel != 0)
        ZelVp9LoopFilterFrameInit(h, layer->loopFilter.levels);
    // Intra frames skip this and leave the entries of the last inter frame in place, so code that
    // runs for intra frames must not take them as this frame's references.
    if (!h->intra && ZelVp9RefSlotsGetActive(d->activeRefs, d->refSlots, h->refFrameIdx) != 0)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(),
                "Error in creating the reference picture list for current frame decoding: invalid bitstream");
        return ZEL_VP9_RESULT_MISSING_REF;
    }
    // The layer's last records move to previousMvInfo and the blocks fill the other array.
    // d->prevFrameMvs points at the array itself, so it still names the last frame's vectors after
    // the swap.
    std::swap(layer->mvInfo, layer->previousMvInfo);
    ZelVp9ThreadScratch* context = d->contexts[0];
    // Everything the blocks need from the decoder travels in this context; the tiles have no
    // access to the decoder object.
    context->previousMvs = d->usePrevFrameMvs ? d->prevFrameMvs : NULL;
    context->segmentMap = d->segMap;
    context->segmentMapStride = static_cast<int32_t>(d->segMapWidth);
    context->segmentMapValidWidth = d->segMapValidWidth;
    context->segmentMapValidHeight = d->segMapValidHeight;
    if ((result = ZelVp9DecodeTiles_(h, layer, context, d->activeRefs, &d->probs, &d->counts,
                                     &boolDecoder)) != ZEL_VP9_RESULT_OK)
        return result;
    // The timestamp identifies the picture later: concealment looks for the pictures of an instant
    // by this field.
    picture->codecField = timestamp;
    if (computeMovement)
        ZelVp9DecoderComputeMovementStats_(d, layer, timestamp);
    // Done after the tiles, because blocks predict their ids from the map of the frames before. A
    // frame that does not update the map leaves it for the next one.
    if (h->segmentationEnabled && h->segmentationUpdateMap)
    {
        ZelVp9CopySegmentIds(d->segMap, static_cast<int32_t>(d->segMapWidth), layer->modeInfo,
                             layer->miStride, layer->miCols, layer->miRows);
        d->segMapValidWidth = layer->miCols;
        d->segMapValidHeight = layer->miRows;
    }
    // Has to run before the slots are refreshed: the update destroys these orphans and overwrites
    // the slots this test reads.
    ForgetOrphansLeavingSlots_(d, picture, h->refreshFrameFlags);
    ZelVp9RefSlotsUpdate(d->refSlots, picture, h->refreshFrameFlags, d->orphans, &d->orphanCount,
                         &d->allocator);
    d->prevFrameMvs = layer->mvInfo;
    if (h->refreshFrameContext)
    {
        ZelVp9ProbContext* saved = &d->savedProbs[h->frameContextIdx & 3];
        // Combines the saved probabilities, the frame's own and its symbol counts into the saved
        // context. It also needs the type of the frame before, so ZelVp9SaveLastFrameInfo must not
        // run earlier.
        ZelVp9AdaptProbs(saved, &d->probs, &d->counts, h, d->lastFrame.frameType);
        /* Intra frames read their partitions with fixed probabilities and leave the context's alone. */
        if (h->intra)
            memcpy(saved->partition, partitionProbs, sizeof(partitionProbs));
    }
    ZelVp9SaveLastFrameInfo(&d->lastFrame, h, layer->frameWidth, layer->frameHeight);
    d->anyFrameDecoded = 1;
    ZelVp9DecoderLoopFilterFrame_(h, layer, picture);
    // A real picture has arrived, so the one made up by concealment goes back to the pool, unless
    // the pool handed out that same picture for this decode.
    if (layer->heldConcealedPicture != NULL)
    {
        if (layer->heldConcealedPicture != picture)
            ZelPaddedImageResetPadding(layer->heldConcealedPicture);
        layer->heldConcealedPicture = NULL;
    }
    return ZEL_VP9_RESULT_OK;
}

/* From the highest layer down, as they were built. */
void FreeLayers_(ZelVp9Decoder* d)
{
    for (uint32_t i = ZEL_VP9_MAX_SLYRS; i-- > 0;)
    {
        // A reference to the array entry, so the pointer is nulled as well and a second call finds
        // nothing to free.
        ZelVp9DecSLyrData*& layer = d->layers[i];
        if (layer == NULL)
            continue;
        ZelVp9DecSLyrDataDestruct(layer);
        ZelAllocatorDeallocate(Base_(d), layer, sizeof(*layer));
        layer = NULL;
    }
}

void FreeContexts_(ZelVp9Decoder* d)
{
    for (ZelVp9ThreadScratch*& context : d->contexts)
    {
        if (context == NULL)
            continue;
        ZelVp9ThreadScratchDestruct(context);
        ZelAllocatorDeallocate(Base_(d), context, sizeof(ZelVp9ThreadScratch));
        context = NULL;
    }
}

/* Layers 0 to count - 1 in a chain; the last has nothing above it. */
void LinkLayers_(ZelVp9Decoder* d, uint32_t count)
{
    // Layers from count upwards keep the links they had. The caller ensures that the first count
    // layers exist.
    for (uint32_t i = 0; i < count; ++i)
    {
        d->layers[i]->lower = i > 0 ? d->layers[i - 1] : NULL;
        d->layers[i]->upper = i + 1 < count ? d->layers[i + 1] : NULL;
    }
}

/* The interpolator's own buffers come from the caller's allocator, its record from the decoder's. */
ZelVideoFrameInterpolator* NewInterpolator_(ZelVp9Decoder* d, bool* allocated)
{
    // The flag lets the caller tell a failed record allocation from a failed construction; in both
    // cases nothing is left allocated here.
    ZelVideoFrameInterpolator* interpolator = ZelAllocatorNew_<ZelVideoFrameInterpolator>(Base_(d));
    *allocated = interpolator != NULL;
    if (interpolator == NULL)
        return NULL;
    if (ZelVideoFrameInterpolatorConstruct(interpolator, d->baseAllocator, ZEL_VP9_LUMA_MARGIN,
                                           ZEL_VP9_CHROMA_MARGIN) == NULL)
    {
        ZelAllocatorDeallocate(Base_(d), interpolator, sizeof(*interpolator));
        return NULL;
    }
    return interpolator;
}

/* A picture no reference slot holds goes back to its layer's pool. */
void ReleaseIfUnused_(ZelVp9DecSLyrData* layer)
{
    ZelPaddedImage* picture = layer->currentPicture;
    // A picture marked both in use and as a reference stays. The layer keeps its currentPicture
    // pointer either way, so the samples can still be reached through it after the release.
    if (picture == NULL || (picture->inUse && picture->refMark))
        return;
    ZelPaddedImageResetPadding(picture);
    if (picture == layer->heldConcealedPicture)
        layer->heldConcealedPicture = NULL;
}

} // namespace

// Builds the decoder in storage the caller provides. On failure it undoes what it had built and
// returns null; the storage itself remains the caller's.
ZelVp9Decoder* ZelVp9DecoderConstruct(ZelVp9Decoder* d, const ZelVp9DecCfg* cfg, ZelThreadPool* threadPool,
                                      ZelAllocator* allocator)
{
    if (d == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Decoder construct: invalid decoder pointer");
        return NULL;
    }
    if (cfg == NULL || allocator == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Decoder construct: invalid argument");
        return NULL;
    }
    // Null pointers and zero counts are what the clean-up code relies on when construction stops
    // half-way.
    memset(static_cast<void*>(d), 0, sizeof(*d));
    if (ZelMutexConstruct(&d->mutex) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Decoder construct: cannot construct decoder mutex");
        return NULL;
    }
    // Held through the rest of the construction, so each way out has to unlock it; giveUp does
    // that before destroying it.
    ZelMutexLock(&d->mutex);
    const auto giveUp = [d]()
    {
        ZelMutexUnlock(&d->mutex);
        ZelMutexDestruct(&d->mutex);
        return static_cast<ZelVp9Decoder*>(NULL);
    };
    if (cfg->maxThreads < 1 || cfg->maxThreads > 16)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Decoder construct: invalid number of threads (%u)",
                cfg->maxThreads);
        return giveUp();
    }
    if (cfg->maxSLyrs < 1 || cfg->maxSLyrs > ZEL_VP9_MAX_SLYRS)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Decoder construct: invalid number of DQ layers (%u)",
                cfg->maxSLyrs);
        return giveUp();
    }
    d->maxThreads = cfg->maxThreads;
    d->maxSLyrs = cfg->maxSLyrs;
    d->speedMode = cfg->speedMode;
    d->interpolationType = cfg->interpolationType;
    d->numSLyrsToDecode = cfg->maxSLyrs;
    d->baseAllocator = allocator;
    d->threadPool = threadPool;
    if (ZelAlignedAllocatorConstruct(&d->allocator, 32, allocator) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Decoder construct: cannot construct allocator");
        return giveUp();
    }
    // For failures once the allocator exists. Layers and contexts are freed before the allocator
    // they came from.
    const auto undo = [d, &giveUp]()
    {
        FreeLayers_(d);
        FreeContexts_(d);
        ZelAlignedAllocatorDestruct(&d->allocator);
        return giveUp();
    };
    d->contexts[0] = ZelAllocatorNew_<ZelVp9ThreadScratch>(Base_(d));
    // A context that failed to construct is freed here and nulled, because FreeContexts_ would run
    // its destructor first.
    if (d->contexts[0] != NULL && ZelVp9ThreadScratchConstruct(d->contexts[0], ZEL_FALSE, 0, Base_(d)) == NULL)
    {
        ZelAllocatorDeallocate(Base_(d), d->contexts[0], sizeof(ZelVp9ThreadScratch));
        d->contexts[0] = NULL;
    }
    bool ok = d->contexts[0] != NULL;
    for (uint32_t i = 0; i < d->maxSLyrs && ok; ++i)
    {
        d->layers[i] = ZelAllocatorNew_<ZelVp9DecSLyrData>(Base_(d));
        ok = d->layers[i] != NULL;
        // Zero sizes mark the layer as holding nothing; its arrays and pictures are allocated when
        // its first frame gives a size.
        if (ok)
            memset(static_cast<void*>(d->layers[i]), 0, sizeof(ZelVp9DecSLyrData));
    }
    if (!ok)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Decoder construct: allocating memory");
        return undo();
    }
    LinkLayers_(d, d->maxSLyrs);
    d->decodedLayers = 0;
    ZelDecodedImageInfoConstructDefault(&d->imageInfo);
    if (d->interpolationType != 0)
    {
        bool allocated = false;
        d->interpolator = NewInterpolator_(d, &allocated);
        if (d->interpolator == NULL)
        {
            if (!allocated)
                ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(),
                        "Decoder construct: allocating memory for frame interpolation");
            // Not part of undo, which also serves failures from before imageInfo was constructed.
            ZelDecodedImageInfoDestruct(&d->imageInfo);
            return undo();
        }
    }
    for (ZelVp9ProbContext& saved : d->savedProbs)
        saved = ZelVp9DefaultProbContext;
    ZelMovementAlertConfigConstructDefault(&d->movementAlertConfig);
    ZelMutexUnlock(&d->mutex);
    return d;
}

void ZelVp9DecoderDestruct(ZelVp9Decoder* d)
{
    if (d == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Decoder destruct: invalid decoder pointer");
        return;
    }
    // Null for a decoder already destroyed, since the end of this function clears it. A second
    // call returns here before it touches the destroyed mutex.
    if (d->baseAllocator == NULL)
        return;
    ZelMutexLock(&d->mutex);
    for (uint32_t i = 0; i < d->orphanCount; ++i)
    {
        // Orphans belong to no layer's pool any more, so freeing the layers would miss them. The
        // picture linked through next is deleted before its owner.
        ZelPaddedImage* orphan = d->orphans[i];
        if (orphan->next != NULL)
            ZelPaddedImageDelete(orphan->next);
        ZelPaddedImageDestruct(orphan);
        ZelAllocatorDeallocate(Base_(d), orphan, sizeof(*orphan));
    }
    d->orphanCount = 0;
    if (d->segMap != NULL)
        ZelAllocatorDeallocate(Base_(d), d->segMap, size_t(d->segMapWidth) * d->segMapHeight);
    d->segMap = NULL;
    d->segMapWidth = d->segMapHeight = d->segMapValidWidth = d->segMapValidHeight = 0;
    FreeContexts_(d);
    FreeLayers_(d);
    ZelDecodedImageInfoDestruct(&d->imageInfo);
    if (d->interpolator != NULL)
    {
        ZelVideoFrameInterpolatorDestruct(d->interpolator);
        ZelAllocatorDeallocate(Base_(d), d->interpolator, sizeof(*d->interpolator));
        d->interpolator = NULL;
    }
    ZelMovementAlertConfigDestruct(&d->movementAlertConfig);
    // Comes after everything allocated through it has been returned.
    ZelAlignedAllocatorDestruct(&d->allocator);
    d->baseAllocator = NULL;
    ZelMutexUnlock(&d->mutex);
    ZelMutexDestruct(&d->mutex);
}

ZelVp9CodecResult ZelVp9DecoderDecode(ZelVp9Decoder* d, const ZelDataBuffer* data, uint32_t timestamp,
                                      uint32_t temporalLayerId, uint32_t spatialLayerId,
                                      uint8_t computeMovement, uint32_t* decodedLayers)
{
    if (d == NULL || data == NULL || data->data == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Decode: invalid argument");
        return ZEL_VP9_RESULT_INVALID_VALUE;
    }
    if (spatialLayerId > 7 || spatialLayerId >= d->maxSLyrs)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(),
                "%s: The spatial layer ID - %d of the received packet is too high",
                Text_(ZEL_VP9_RESULT_INVALID_LAYER), static_cast<int>(spatialLayerId));
        return ZEL_VP9_RESULT_INVALID_LAYER;
    }
    uint32_t offsets[8], sizes[8], indexBytes;
    // A packet may hold up to eight frames; all of them are decoded in order into the same layer
    // and with the same timestamp.
    const uint32_t frames = ZelVp9ParseSuperframeIndex_(data->data, data->size, offsets, sizes, &indexBytes);
    ZelVp9DecSLyrData* layer = d->layers[spatialLayerId];
    for (uint32_t i = 0; i < frames; ++i)
    {
        // Added in 64 bits, so large coded sizes cannot wrap round and pass. Frames before the bad
        // one have been decoded by then.
        if (static_cast<uint64_t>(offsets[i]) + sizes[i] > data->size)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "The superframe seems to be corrupted");
            return ZEL_VP9_RESULT_INVALID_BITSTREAM;
        }
        layer->spatialLayerId = static_cast<uint8_t>(spatialLayerId);
        layer->temporalLayerId = static_cast<uint8_t>(temporalLayerId);
        // A decoded frame ends the layer's concealed state; the flag is set again only if the
        // layer is concealed later.
        layer->concealed = 0;
        layer->speedMode = static_cast<uint8_t>(d->speedMode != 0);
        bool shownExisting = false;
        ZelVp9CodecResult result = DecodeFrame_(d, layer, data->data + offsets[i], sizes[i], timestamp,
                                                computeMovement != 0, &shownExisting);
        if (result != ZEL_VP9_RESULT_OK)
            return result;
        // A shown existing frame ends the packet: frames listed after it are not decoded.
        if (shownExisting)
            break;
    }
    // A count, not an index: after spatial layer 2 it is 3, and ZelVp9DecoderConcealUpToLayer_
    // starts concealing at index 3.
    d->decodedLayers = spatialLayerId + 1;
    if (decodedLayers != NULL)
        *decodedLayers = d->decodedLayers;
    return ZEL_VP9_RESULT_OK;
}

ZelVp9CodecResult ZelVp9DecoderSetNumSLyrsToDecode(ZelVp9Decoder* d, uint32_t count)
{
    if (d == NULL)
        return ZEL_VP9_RESULT_INVALID_LAYER;
    ZelMutexLock(&d->mutex);
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Decoder set number of spatial layers to decode, %d",
            static_cast<int>(count));
    ZelVp9CodecResult result = ZEL_VP9_RESULT_OK;
    if (count >= 1 && count <= d->maxSLyrs)
    {
        // Relinking makes the last wanted layer the top of the chain. A count out of range changes
        // neither the links nor the number.
        LinkLayers_(d, count);
        d->numSLyrsToDecode = count;
    }
    else
    {
        result = ZEL_VP9_RESULT_INVALID_LAYER;
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "%s (%u)", Text_(result), count);
    }
    ZelMutexUnlock(&d->mutex);
    return result;
}

ZelVp9CodecResult ZelVp9DecoderFrameReset(ZelVp9Decoder* d)
{
    if (d == NULL)
        return ZEL_VP9_RESULT_OK;
    ZelMutexLock(&d->mutex);
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Decoder frame reset");
    // Covers the decoded layers and the one above them, which may hold a concealed picture: with 3
    // layers and decodedLayers at 1, layers 0 and 1 are visited. Layers without allocations are
    // passed over.
    for (uint32_t i = 0; i < d->maxSLyrs && (i == 0 || i <= d->decodedLayers); ++i)
        if (d->layers[i]->allocatedWidth != 0)
            ReleaseIfUnused_(d->layers[i]);
    // A request for a picture now finds nothing, unless an interpolated sequence is still being
    // handed out.
    d->decodedLayers = 0;
    ZelMutexUnlock(&d->mutex);
    return ZEL_VP9_RESULT_OK;
}

ZelVp9CodecResult ZelVp9DecoderSetInterpolationType(ZelVp9Decoder* d, uint32_t type)
{
    if (d == NULL)
        return ZEL_VP9_RESULT_OK;
    ZelMutexLock(&d->mutex);
    // Takes effect at the next picture request, which creates the interpolator if it is missing or
    // resets an existing one when the type is 0.
    d->interpolationType = type;
    ZelMutexUnlock(&d->mutex);
    return ZEL_VP9_RESULT_OK;
}

uint32_t ZelVp9DecoderGetInterpolationType(ZelVp9Decoder* d)
{
    if (d == NULL)
        return 0;
    ZelMutexLock(&d->mutex);
    const uint32_t type = d->interpolationType;
    ZelMutexUnlock(&d->mutex);
    return type;
}

uint32_t ZelVp9DecoderGetMaxSLyrs(ZelVp9Decoder* d)
{
    if (d == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Invalid decoder");
        return 0;
    }
    // Read without the mutex, as the value is fixed when the decoder is constructed.
    return d->maxSLyrs;
}

void ZelVp9DecoderSetMovementAlertConfig(ZelVp9Decoder* d, const ZelMovementAlertConfig* config)
{
    if (d == NULL || config == NULL)
        return;
    ZelMutexLock(&d->mutex);
    d->movementAlertConfig = *config;
    ZelMutexUnlock(&d->mutex);
}

void ZelVp9DecoderGetMovementAlertConfig(ZelVp9Decoder* d, ZelMovementAlertConfig* config)
{
    if (d == NULL || config == NULL)
        return;
    ZelMutexLock(&d->mutex);
    *config = d->movementAlertConfig;
    ZelMutexUnlock(&d->mutex);
}

namespace
{

/* A layer that holds allocations, or null; a layer above those being decoded holds a stale size. */
const ZelVp9DecSLyrData* DecodedLayer_(ZelVp9Decoder* d, uint32_t index)
{
    if (d == NULL || index >= d->numSLyrsToDecode)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(),
                "DQ layer (%u) is greater than that is supported by the decoder (%u)", index,
                d ? d->numSLyrsToDecode - 1 : 0);
        return NULL;
    }
    const ZelVp9DecSLyrData* layer = d->layers[index];
    // A layer that exists but has not received a frame size yet also gives null, so the four size
    // getters return 0 for it.
    return layer != NULL && layer->allocatedWidth != 0 ? layer : NULL;
}

} // namespace

uint32_t ZelVp9DecoderGetSLyrWidth(ZelVp9Decoder* d, uint32_t index)
{
    const ZelVp9DecSLyrData* layer = DecodedLayer_(d, index);
    return layer != NULL ? layer->frameWidth : 0;
}

uint32_t ZelVp9DecoderGetSLyrHeight(ZelVp9Decoder* d, uint32_t index)
{
    const ZelVp9DecSLyrData* layer = DecodedLayer_(d, index);
    return layer != NULL ? layer->frameHeight : 0;
}

uint32_t ZelVp9DecoderGetSLyrDisplayWidth(ZelVp9Decoder* d, uint32_t index)
{
    const ZelVp9DecSLyrData* layer = DecodedLayer_(d, index);
    return layer != NULL ? layer->renderWidth : 0;
}

uint32_t ZelVp9DecoderGetSLyrDisplayHeight(ZelVp9Decoder* d, uint32_t index)
{
    const ZelVp9DecSLyrData* layer = DecodedLayer_(d, index);
    return layer != NULL ? layer->renderHeight : 0;
}

ZelPaddedImage* ZelVp9DecoderGetCurrentPicture(ZelVp9Decoder* d, uint32_t index)
{
    // Reaches up to maxSLyrs rather than the number set to be decoded, unlike the size getters.
    // The picture still belongs to the decoder, which may reuse or release it.
    return d != NULL && index < d->maxSLyrs && d->layers[index] != NULL ? d->layers[index]->currentPicture
                                                                        : NULL;
}

namespace
{

ZelPaddedImage* FindInPool_(const ZelVp9FramePool* pool, uint32_t timestamp)
{
    for (uint32_t i = 0; i < pool->count; ++i)
    {
        ZelPaddedImage* p = pool->pictures[i];
        // Matches by timestamp: the layer's own picture from the instant of the lower layer's
        // reference. Pictures neither in use nor referenced are passed over, since their contents
        // may be replaced.
        if (p != NULL && (p->inUse || p->refMark) && p->codecField == timestamp)
            return p;
    }
    return NULL;
}

/* The lower block's own residual, enlarged 2:1 and added to the 16x16 block at (x, y) of the layer's
   current picture. */
ZelVp9CodecResult AddLowerResidual_(const ZelVp9DecSLyrData* layer, ZelVp9ThreadScratch* context,
                                    const ZelVp9ModeInfo* lowerMi, const ZelVp9MvInfo* lowerMv,
                                    const ZelPaddedImage* lowerReference, uint32_t lc, uint32_t lr, int32_t x,
                                    int32_t y)
{
    const ZelVp9DecSLyrData* lower = layer->lower;
    ZelPaddedImage* picture = layer->currentPicture;
    // An 8x8 luma block followed by two 4x4 chroma blocks, packed without gaps; the offsets 64 and
    // 80 and the strides 8 and 4 below follow from this.
    uint8_t prediction[64 + 16 + 16];
    // A private copy of the record, so that the lower layer's own stays unchanged. It names one
    // reference, entry 0 of refs, and uses the first quarter's vector for the whole block.
    ZelVp9MvInfo mv = *lowerMv;
    mv.refFrame[0] = 1;
    mv.refFrame[1] = 0;
    for (auto& quarter : mv.mv)
        quarter[0] = lowerMv->mv[0][0];
    ZelPaddedImage* refs[3] = {const_cast<ZelPaddedImage*>(lowerReference), NULL, NULL};
    // Vectors may point outside the picture, so its borders have to be filled in before it is
    // predicted from.
    if (!lowerReference->lumaPadded)
        ZelPaddedImagePadBorders(refs[0]);
    ZelVp9InterPredParams p = {};
    p.dstY = prediction;
    p.dstU = prediction + 64;
    p.dstV = prediction + 80;
    p.lumaStride = 8;
    p.chromaStride = 4;
    p.width = p.height = 8;
    p.frameWidth = lower->frameWidth;
    p.frameHeight = lower->frameHeight;
    p.work = context->workBuffer;
    p.workStride = context->workStride;
    p.x = static_cast<int32_t>(lc * 8);
    p.y = static_cast<int32_t>(lr * 8);
    p.references = refs;
    p.mvInfo = &mv;
    p.modeInfo = lowerMi;
    if (ZelVp9BuildInterPredictors(p) != 0)
        return ZEL_VP9_RESULT_CANNOT_CONCEAL;
    const ZelPaddedImage* low = lower->currentPicture;
    struct PlanePair
    {
        const uint8_t* lowerOrigin;
        int32_t lowerStride;
        const uint8_t* predicted;
        uint8_t* destination;
        int32_t stride;
        uint32_t n;
    };
    const int32_t lx = p.x, ly = p.y;
    const PlanePair planes[3] = {
        {low->luma + ptrdiff_t(ly) * low->lumaStride + lx, low->lumaStride, prediction,
         picture->luma + ptrdiff_t(y) * picture->lumaStride + x, picture->lumaStride, 8},
        {low->u + ptrdiff_t(ly / 2) * low->chromaStride + lx / 2, low->chromaStride, prediction + 64,
         picture->u + ptrdiff_t(y / 2) * picture->chromaStride + x / 2, picture->chromaStride, 4},
        {low->v + ptrdiff_t(ly / 2) * low->chromaStride + lx / 2, low->chromaStride, prediction + 80,
         picture->v + ptrdiff_t(y / 2) * picture->chromaStride + x / 2, picture->chromaStride, 4},
    };
    for (const PlanePair& plane : planes)
        for (uint32_t r = 0; r < 2 * plane.n; ++r)
            for (uint32_t k = 0; k < 2 * plane.n; ++k)
            {
                // The residual is what the lower layer's decoded sample has over its prediction,
                // and each one goes to a 2x2 group. A decoded 120 against a predicted 112 adds 8
                // to four samples; a destination of 250 is clamped to 255.
                const int32_t residual =
                    int32_t(plane.lowerOrigin[ptrdiff_t(r / 2) * plane.lowerStride + k / 2]) -
                    int32_t(plane.predicted[(r / 2) * plane.n + k / 2]);
                uint8_t& d = plane.destination[ptrdiff_t(r) * plane.stride + k];
                d = static_cast<uint8_t>(Clamp255_(int32_t(d) + residual));
            }
    return ZEL_VP9_RESULT_OK;
}

/* The 16x16 blocks of the context's superblock, concealed into the layer's current picture from the
   lower layer's; activeRefs are the pictures the lower layer's blocks name. */
ZelVp9CodecResult ZelVp9ConcealSb_(ZelVp9DecSLyrData* layer, ZelVp9ThreadScratch* context,
                                   ZelPaddedImage* const* activeRefs, ZelPaddedImage** concealmentRefs)
{
    const ZelVp9DecSLyrData* lower = layer->lower;
    ZelPaddedImage* picture = layer->currentPicture;
    ZelPaddedImage* lowerPicture = lower->currentPicture;
    const uint32_t sbColumn = 8u * context->sbCol, sbRow = 8u * context->sbRow;
    for (uint32_t j = 0; j < 4; ++j)
        for (uint32_t i = 0; i < 4; ++i)
        {
            const uint32_t column = sbColumn + 2 * i, row = sbRow + 2 * j;
            if (column >= layer->miCols || row >= layer->miRows)
                continue;
            const ptrdiff_t at = ptrdiff_t(row) * layer->miStride + column;
            ZelVp9ModeInfo* mi = layer->modeInfo + at;
            ZelVp9MvInfo* mv = layer->mvInfo + at;
            // Gives the block an inter mode, which a layer concealed from this one tests through
            // subModes[3].
            memset(mi->subModes, ZEL_VP9_NEARESTMV, sizeof(mi->subModes));
            mv->refFrame[1] = 0;
            /* A lower layer smaller than half in one direction does not cover every position. */
            const uint32_t lc = std::min<uint32_t>(column / 2, lower->miCols - 1u);
            const uint32_t lr = std::min<uint32_t>(row / 2, lower->miRows - 1u);
            const ptrdiff_t lowerAt = ptrdiff_t(lr) * lower->miStride + lc;
            const ZelVp9ModeInfo* lowerMi = lower->modeInfo + lowerAt;
            const ZelVp9MvInfo* lowerMv = lower->mvInfo + lowerAt;
            // The default is reference 2, the lower layer's picture enlarged, with a zero vector.
            // It stays for blocks that were intra below and for those predicted from a picture of
            // the same instant.
            int8_t reference = 2;
            ZelVp9Mv vector = {0, 0};
            ZelPaddedImage* referencePicture = lowerPicture;
            const ZelPaddedImage* lowerReference = NULL;
            if (lowerMi->subModes[3] >= 10)
            {
                const int8_t lowerRef = lowerMv->refFrame[0];
                if (lowerRef < 1 || lowerRef > 3)
                    return ZEL_VP9_RESULT_INVALID_BITSTREAM;
                lowerReference = activeRefs[lowerRef - 1];
                if (lowerReference == NULL)
                    return ZEL_VP9_RESULT_CANNOT_CONCEAL;
                // A different timestamp means the lower block was predicted from an earlier or
                // later picture. The layer then uses its own, sharper picture of that instant;
                // without one, or if it is the very picture being written, concealment fails.
                if (lowerReference->codecField != lowerPicture->codecField)
                {
                    ZelPaddedImage* own = FindInPool_(&layer->pool, lowerReference->codecField);
                    if (own == NULL || own == picture)
                    {
                        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(),
                                "No reference picture found for concealing current frame");
                        return ZEL_VP9_RESULT_CANNOT_CONCEAL;
                    }
                    reference = 1;
                    referencePicture = own;
                    // The layer is twice as large, so the distance doubles: a lower vector of 12,
                    // one and a half samples, becomes 24, three samples.
                    vector.x = static_cast<int16_t>(lowerMv->mv[0][0].x * 2);
                    vector.y = static_cast<int16_t>(lowerMv->mv[0][0].y * 2);
                }
            }
            mv->refFrame[0] = reference;
            for (auto& quarter : mv->mv)
                quarter[0] = quarter[1] = vector;
            // Entry 0 can change from block to block, so it is set right before the prediction
            // that reads it.
            concealmentRefs[reference - 1] = referencePicture;
            if (!referencePicture->lumaPadded)
                ZelPaddedImagePadBorders(referencePicture);
            ZelVp9InterPredParams p = {};
            const int32_t x = static_cast<int32_t>(column * 8), y = static_cast<int32_t>(row * 8);
            p.dstY = picture->luma + ptrdiff_t(y) * picture->lumaStride + x;
            p.dstU = picture->u + ptrdiff_t(y / 2) * picture->chromaStride + x / 2;
            p.dstV = picture->v + ptrdiff_t(y / 2) * picture->chromaStride + x / 2;
            p.lumaStride = picture->lumaStride;
            p.chromaStride = picture->chromaStride;
            p.width = p.height = 16;
            p.frameWidth = layer->frameWidth;
            p.frameHeight = layer->frameHeight;
            p.work = context->workBuffer;
            p.workStride = context->workStride;
            p.x = x;
            p.y = y;
            p.references = concealmentRefs;
            p.mvInfo = mv;
            p.modeInfo = mi;
            const int32_t predicted = ZelVp9BuildInterPredictors(p);
            // The predictor's non-zero return is passed on as the result code.
            if (predicted != 0)
                return static_cast<ZelVp9CodecResult>(predicted);
            mi->skip = 1;
            // Only motion from the layer's own picture lacks the lower block's residual. When the
            // block is predicted from the lower picture itself, that residual is already in the
            // samples.
            if (reference == 1 && !lowerMi->skip)
            {
                ZelVp9CodecResult result =
                    AddLowerResidual_(layer, context, lowerMi, lowerMv, lowerReference, lc, lr, x, y);
                if (result != ZEL_VP9_RESULT_OK)
                    return result;
                mi->skip = 0;
            }
            /* A block on the last odd column or row covers one unit there: its records stay inside the
               layer's grid, whose last row has no row after it. */
            ZelVp9CopyBlockAndModeInfo(mi, mv, layer->miStride, column + 1 < layer->miCols ? 4 : 3,
                                       row + 1 < layer->miRows ? 4 : 3);
        }
    return ZEL_VP9_RESULT_OK;
}

} // namespace

// Builds a picture for a layer that received none, from the layer directly beneath it. On success
// activeRefs is replaced, so layers have to be concealed from the bottom up.
ZelVp9CodecResult ZelVp9ConcealSLyr(ZelVp9Decoder* d, uint32_t layerIndex, ZelVp9ThreadScratch* context,
                                    ZelPaddedImage** activeRefs)
{
    if (d == NULL || layerIndex == 0 || layerIndex >= d->maxSLyrs)
        return ZEL_VP9_RESULT_CANNOT_CONCEAL;
    ZelVp9DecSLyrData* layer = d->layers[layerIndex];
    const ZelVp9DecSLyrData* lower = layer->lower;
    /* A frame that broke off after its size leaves the layer's arrays and pictures of the size before. */
    const auto held = [](const ZelVp9DecSLyrData* l)
    {
        return l->allocatedWidth != 0 && l->allocatedWidth == l->frameWidth &&
               l->allocatedHeight == l->frameHeight;
    };
    // Both layers must hold arrays of their current size, and the upper one must be exactly twice
    // the lower in at least one direction.
    if (lower == NULL || !held(layer) || !held(lower) || lower->currentPicture == NULL ||
        (lower->frameWidth * 2 != layer->frameWidth && lower->frameHeight * 2 != layer->frameHeight))
        return ZEL_VP9_RESULT_CANNOT_CONCEAL;
    const ZelPaddedImage* lowerPicture = lower->currentPicture;
    ZelPaddedImage* picture = layer->heldConcealedPicture;
    /* A concealed picture of this instant is concealed again in place; anything else gets a new one. */
    if (picture == NULL || picture != layer->currentPicture ||
        picture->codecField != lowerPicture->codecField)
    {
        picture = ZelVp9FramePoolGetDecodeFrame(&layer->pool, lower->temporalLayerId,
                                                lowerPicture->codecField, d->header.showFrame);
        if (picture == NULL)
        {
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "%s: No more pic buffer for concealing current frame",
                    Text_(ZEL_VP9_RESULT_NO_MEMORY));
            return ZEL_VP9_RESULT_NO_MEMORY;
        }
    }
    // Entry 1 is reference 2, the lower layer's picture; entry 0 is filled by blocks that use the
    // layer's own earlier picture. It is kept apart from activeRefs, which the remaining
    // superblocks still need for the lower layer's references.
    ZelPaddedImage* concealmentRefs[3] = {NULL, const_cast<ZelPaddedImage*>(lowerPicture), NULL};
    /* The superblocks conceal into the layer's current picture; a failure gives the layer back the one
       it had. */
    ZelPaddedImage* const previous = layer->currentPicture;
    layer->currentPicture = picture;
    for (uint32_t row = 0; row < layer->miRows; row += 8)
        for (uint32_t column = 0; column < layer->miCols; column += 8)
        {
            context->sbCol = uint16_t(column / 8);
            context->sbRow = uint16_t(row / 8);
            ZelVp9CodecResult result = ZelVp9ConcealSb_(layer, context, activeRefs, concealmentRefs);
            if (result != ZEL_VP9_RESULT_OK)
            {
                layer->currentPicture = previous;
                // A new picture goes back to the pool, but one that was being concealed again in
                // place is still held by the layer and must stay.
                if (picture != layer->heldConcealedPicture)
                    ZelPaddedImageResetPadding(picture);
                return result;
            }
        }
    // The earlier concealed picture is released only now that its replacement is complete.
    if (layer->heldConcealedPicture != NULL && layer->heldConcealedPicture != picture)
        ZelPaddedImageResetPadding(layer->heldConcealedPicture);
    layer->heldConcealedPicture = picture;
    layer->concealed = 1;
    // The records just written name references 1 and 2 of this list. A layer above, concealed
    // next, looks its lower layer's references up here.
    memcpy(activeRefs, concealmentRefs, sizeof(concealmentRefs));
    return ZEL_VP9_RESULT_OK;
}

namespace
{

/* Conceals the layers up to the one asked for and passes a shown picture to the interpolator. */
ZelVp9CodecResult ZelVp9DecoderConcealUpToLayer_(ZelVp9Decoder* d, uint32_t layerIndex)
{
    if (layerIndex >= d->numSLyrsToDecode)
        return ZEL_VP9_RESULT_INVALID_LAYER;
    // Starts at the first layer that was not decoded; if the requested layer was decoded the loop
    // does nothing. The order from the bottom up gives each layer a finished one beneath it.
    for (uint32_t i = d->decodedLayers; i <= layerIndex; ++i)
    {
        ZelVp9DecSLyrData* layer = d->layers[i];
        layer->concealed = 0;
        ZelVp9CodecResult result = ZelVp9ConcealSLyr(d, i, d->contexts[0], d->activeRefs);
        if (result != ZEL_VP9_RESULT_OK)
            return result;
        // Uses the filter level of the layer's last decoded frame, as a concealed one has no
        // header. It runs before the next layer is predicted from this picture.
        ZelVp9LoopFilterFrameFixedLevel(layer->sb64Cols, layer->sb64Rows, layer->currentPicture,
                                        layer->loopFilterLevel);
    }
    ZelVp9DecSLyrData* layer = d->layers[layerIndex];
    d->imageInfo.concealed = layer->concealed;
    if (d->interpolationType == 0)
    {
        // Drops frames kept from when interpolation was on, so they do not come out if it is
        // switched on again.
        if (d->interpolator != NULL)
            ZelVideoFrameInterpolatorReset(d->interpolator);
        return ZEL_VP9_RESULT_OK;
    }
    if (d->interpolator == NULL)
    {
        bool allocated = false;
        if ((d->interpolator = NewInterpolator_(d, &allocated)) == NULL)
            return ZEL_VP9_RESULT_NO_MEMORY;
    }
    const ZelPaddedImage* picture = layer->currentPicture;
    // A picture not meant for output breaks the sequence: the interpolator is reset, so it does
    // not blend across the gap.
    if (picture != NULL && picture->output && picture->frame != NULL)
        ZelVideoFrameInterpolatorAddFrame(d->interpolator, picture->frame, &d->imageInfo);
    else
        ZelVideoFrameInterpolatorReset(d->interpolator);
    return ZEL_VP9_RESULT_OK;
}

ZelVp9CodecResult ZelDecoderGetImageInline(ZelVp9Decoder* d, uint32_t layerIndex, ZelVideoFrame* frame,
                                           ZelDecodedImageInfo* imageInfo, uint8_t* more)
{
    *more = 0;
    if (d->decodedLayers == 0 && !d->prevImagePending)
        return ZEL_VP9_RESULT_NO_IMAGE_TO_OUTPUT;
    /* The second call of a sequence hands out what the first prepared. */
    if (d->decodedLayers != 0 && !d->prevImagePending)
    {
        ZelVp9CodecResult result = ZelVp9DecoderConcealUpToLayer_(d, layerIndex);
        if (result != ZEL_VP9_RESULT_OK)
            return result;
    }
    ZelVideoFrameInterpolator* interpolator = d->interpolationType != 0 ? d->interpolator : NULL;
    // Interpolated frames go out before the real one. While prevImagePending is set, a later call
    // skips concealment and does not add the same picture to the interpolator twice.
    if (interpolator != NULL && ZelVideoFrameInterpolatorGetNumPending(interpolator) > 0)
    {
        ZelVideoFrameInterpolatorGetFrame(interpolator, frame, imageInfo);
        imageInfo->concealed = d->imageInfo.concealed;
        imageInfo->display = 1;
        d->prevImagePending = 1;
        *more = 1;
        return ZEL_VP9_RESULT_OK;
    }
    // With no interpolated frame left, the frame kept by the interpolator ends the sequence and
    // more stays 0. It is taken from the interpolator together with its own image information, not
    // from the layer.
    if (interpolator != NULL && interpolator->hasPrevious)
    {
        if (interpolator->previousInfo.timestamp != d->imageInfo.timestamp)
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(),
                    "Output prev image x->di ts = %d, x->fi->prevFrame ts = %d",
                    static_cast<int>(d->imageInfo.timestamp),
                    static_cast<int>(interpolator->previousInfo.timestamp));
        ZelVideoFrameAssign(frame, &interpolator->previousFrame);
        ZelDecodedImageInfoAssign(imageInfo, &interpolator->previousInfo);
        imageInfo->display = 1;
        d->prevImagePending = 0;
        return ZEL_VP9_RESULT_OK;
    }
    d->prevImagePending = 0;
    // Reached without an interpolator, or with one that holds no frame; the layer's picture is
    // then handed out directly.
    if (d->decodedLayers == 0 || layerIndex >= d->maxSLyrs)
        return ZEL_VP9_RESULT_NO_IMAGE_TO_OUTPUT;
    ZelPaddedImage* picture = d->layers[layerIndex]->currentPicture;
    if (picture == NULL || picture->frame == NULL)
        return ZEL_VP9_RESULT_PIC_BUFFER_RESET;
    ZelVideoFrameAssign(frame, picture->frame);
    ZelDecodedImageInfoAssign(imageInfo, &d->imageInfo);
    // A decoded frame that is not to be shown still succeeds, with display at 0.
    imageInfo->display = picture->output;
    return ZEL_VP9_RESULT_OK;
}

void ZelVp9DecoderReleaseUnusedPictures_(ZelVp9Decoder* d)
{
    // If not all layers were decoded, just the first one above them is visited; otherwise all are.
    // With 3 layers, decodedLayers at 1 gives layer 1 alone, and 3 gives layers 0 to 2.
    const uint32_t first = d->decodedLayers < d->maxSLyrs ? d->decodedLayers : 0;
    const uint32_t last = d->decodedLayers < d->maxSLyrs ? d->decodedLayers : d->maxSLyrs - 1;
    for (uint32_t i = first; i <= last; ++i)
        ReleaseIfUnused_(d->layers[i]);
}

} // namespace

// The public way to fetch a picture, holding the mutex throughout. When more comes back as 1,
// calling again continues the same sequence.
ZelVp9CodecResult ZelVp9DecoderGetVideoFrame(ZelVp9Decoder* d, uint32_t layerIndex, ZelVideoFrame* frame,
                                             ZelDecodedImageInfo* imageInfo, uint8_t* more)
{
    if (d == NULL || frame == NULL || imageInfo == NULL || more == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "GetVideoFrame: invalid argument");
        return ZEL_VP9_RESULT_INVALID_VALUE;
    }
    ZelMutexLock(&d->mutex);
    ZelVp9CodecResult result = ZelDecoderGetImageInline(d, layerIndex, frame, imageInfo, more);
    if (result != ZEL_VP9_RESULT_OK)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "%s", Text_(result));
        // A failed request gives back pictures that no reference slot needs, so they do not stay
        // taken from the pool.
        ZelVp9DecoderReleaseUnusedPictures_(d);
    }
    /* An orientation change is reported once. */
    if (d->imageInfo.displayOrientationFlag)
    {
        // Cleared after the picture information has been copied to the caller, so the change is
        // still in the copy that was handed out.
        d->imageInfo.displayOrientationFlag = 0;
        d->imageInfo.displayOrientation = 0;
    }
    ZelMutexUnlock(&d->mutex);
    return result;
}
