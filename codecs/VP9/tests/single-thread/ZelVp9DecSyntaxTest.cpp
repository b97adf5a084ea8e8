#include "codecs/VP9/ZelVp9DecSyntax.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "codecs/VP9/tests/ZelVp9StreamMaker.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string.h>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

struct Bits_
{
    std::vector<uint8_t> bits;
    Bits_& Put(uint32_t value, uint32_t n)
    {
        for (uint32_t k = n; k-- > 0;)
            bits.push_back(uint8_t((value >> k) & 1));
        return *this;
    }
    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits.size(); ++i)
            out[i / 8] |= uint8_t(bits[i] << (7 - i % 8));
        return out;
    }
};

/* The frame in a heap block of exactly its size, so that a read past its end is caught. */
struct Frame_
{
    std::unique_ptr<uint8_t[]> data;
    ZelBitstream bits;
    explicit Frame_(const std::vector<uint8_t>& bytes) : data(new uint8_t[bytes.empty() ? 1 : bytes.size()])
    {
        if (!bytes.empty())
            memcpy(data.get(), bytes.data(), bytes.size());
        ZelBitstreamConstruct(&bits, data.get(), static_cast<uint32_t>(bytes.size()));
    }
};

struct KeyOptions_
{
    uint32_t width = 200, height = 120;
    uint32_t colorSpace = 2;
    uint32_t errorResilient = 0;
    uint32_t headerSize = 77;
    uint32_t baseQ = 60;
};

void PutFrameSize_(Bits_& b, uint32_t width, uint32_t height)
{
    b.Put(width - 1, 16).Put(height - 1, 16).Put(0, 1); /* render size equal */
}

/* Everything after the frame size of a frame at most 7 superblocks wide (no tile column bit): contexts,
   loop filter, quantiser, no segmentation, one tile row, and the compressed header size. */
void PutTail_(Bits_& b, uint32_t errorResilient, uint32_t baseQ, uint32_t headerSize)
{
    if (!errorResilient)
        b.Put(1, 1).Put(0, 1);        /* refresh_frame_context, frame_parallel */
    b.Put(0, 2);                      /* frame_context_idx */
    b.Put(10, 6).Put(0, 3).Put(0, 1); /* loop filter, deltas off */
    b.Put(baseQ, 8).Put(0, 3);
    b.Put(0, 1); /* segmentation */
    b.Put(0, 1); /* tile rows */
    b.Put(headerSize, 16);
}

Bits_ KeyFrame_(const KeyOptions_& o)
{
    Bits_ b;
    b.Put(2, 2).Put(0, 2).Put(0, 1).Put(0, 1).Put(1, 1).Put(o.errorResilient, 1);
    b.Put(0x498342, 24).Put(o.colorSpace, 3).Put(0, 1);
    PutFrameSize_(b, o.width, o.height);
    PutTail_(b, o.errorResilient, o.baseQ, o.headerSize);
    return b;
}

/* Keeps the log up, so that the decoder's category exists before a capture listens to it. */
struct LogUp_
{
    int category;
    LogUp_() : category((ZelLogInitialize(), ZelVp9DecoderGetLogCategory())) {}
    ~LogUp_() { ZelLogUninitialize(); }
};

struct Parsed_
{
    ZelVp9FrameHeader header = {};
    ZelVp9DecSLyrData layer = {};
    ZelVp9CodecResult result = 0;
    uint32_t bitPos = 0;
};

Parsed_ Parse_(const std::vector<uint8_t>& bytes, ZelPaddedImage* const* slots = NULL)
{
    Parsed_ p;
    Frame_ f(bytes);
    p.result = ZelVp9HdrReadUncompressedHdr_(&p.header, &p.layer, &f.bits, slots);
    p.bitPos = f.bits.bitPos;
    return p;
}

TEST(ZelVp9UncompressedHeader, KeyFrameFieldsAndGeometry)
{
    KeyOptions_ o;
    Parsed_ p = Parse_(KeyFrame_(o).Bytes());
    ASSERT_EQ(p.result, 0u);
    EXPECT_EQ(p.header.frameType, 0);
    EXPECT_EQ(p.header.intra, 1);
    EXPECT_EQ(p.header.refreshFrameFlags, 0xFF);
    EXPECT_EQ(p.header.colorSpace, 2);
    EXPECT_EQ(p.header.baseQIdx, 60);
    EXPECT_EQ(p.header.headerSizeInBytes, 77);
    EXPECT_EQ(p.header.independent, 1);
    EXPECT_EQ(p.header.loopFilterRefDeltas[3], -1);
    EXPECT_EQ(p.layer.frameWidth, 200u);
    EXPECT_EQ(p.layer.renderHeight, 120u);
    EXPECT_EQ(p.layer.miCols, 25);
    EXPECT_EQ(p.layer.miRows, 15);
    EXPECT_EQ(p.layer.sb64Cols, 4);
    EXPECT_EQ(p.layer.sb64Rows, 2);
    EXPECT_EQ(p.layer.modeInfoCount, 4u * 2u * 64u);
    /* The compressed header starts at a byte boundary. */
    EXPECT_EQ(p.bitPos % 8, 0u);
}

TEST(ZelVp9UncompressedHeader, Refusals)
{
    Bits_ profile1;
    profile1.Put(2, 2).Put(1, 1).Put(0, 1).Put(0, 4); /* no sync code follows */
    KeyOptions_ rgb;
    rgb.colorSpace = 7;
    KeyOptions_ wide;
    wide.width = 4097;
    KeyOptions_ noHeader;
    noHeader.headerSize = 0;
    Bits_ badSync;
    badSync.Put(2, 2).Put(0, 4).Put(1, 1).Put(0, 1).Put(0x498343, 24).Put(0, 32);
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        ZelVp9CodecResult result;
        const char* message;
    } cases[] = {
        {"frame marker 1", {0x40, 0, 0, 0}, 34, "Error in uncompressed header: Invalid frame_marker value"},
        {"profile 1 before the sync code", profile1.Bytes(), 35,
         "Error in uncompressed header: Unsupported VP9 profile"},
        {"RGB", KeyFrame_(rgb).Bytes(), 34,
         "Error in uncompressed header: Invalid color space for the given profile"},
        {"bad sync code", badSync.Bytes(), 34, "Error in uncompressed header: Invalid VP9 sync code"},
        {"zero compressed header", KeyFrame_(noHeader).Bytes(), 34,
         "Error in uncompressed header: Invalid VP9 header_size_in_bytes"},
        {"wider than 4096", KeyFrame_(wide).Bytes(), 25,
         "Error in uncompressed header: Unsupported frame size 4097x120"},
        {"empty frame", {}, 34, "Error in uncompressed header: Invalid frame_marker value"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogUp_ up;
        ZelLogCapture log(up.category, {ZEL_LOGLEVEL_ERROR});
        EXPECT_EQ(Parse_(c.bytes).result, c.result);
        ASSERT_EQ(log.Messages().size(), 1u);
        EXPECT_EQ(log.Messages()[0], c.message);
    }
}

TEST(ZelVp9UncompressedHeader, EveryTruncationIsAnInvalidHeader)
{
    std::vector<uint8_t> full = KeyFrame_(KeyOptions_()).Bytes();
    for (size_t n = 1; n < full.size(); ++n)
    {
        SCOPED_TRACE(n);
        std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<ptrdiff_t>(n));
        EXPECT_EQ(Parse_(cut).result, 34u);
    }
}

TEST(ZelVp9UncompressedHeader, ShowExistingFrameReadsOneByte)
{
    Bits_ b;
    b.Put(2, 2).Put(0, 2).Put(1, 1).Put(5, 3);
    std::vector<uint8_t> bytes = b.Bytes();
    bytes.push_back(0xFF);
    Parsed_ p = Parse_(bytes);
    ASSERT_EQ(p.result, 0u);
    EXPECT_EQ(p.bitPos, 8u);
    EXPECT_EQ(p.header.showExistingFrame, 1);
    EXPECT_EQ(p.header.frameToShowMapIdx, 5);
    EXPECT_EQ(p.header.headerSizeInBytes, 0);
    EXPECT_EQ(p.header.refreshFrameFlags, 0);
}

struct Slots_
{
    ZelPaddedImage pictures[2] = {};
    ZelPaddedImage* slots[8] = {};
    Slots_()
    {
        pictures[0].width = 320;
        pictures[0].height = 180;
        pictures[0].refMark = 1;
        pictures[1].width = 640;
        pictures[1].height = 360;
        slots[2] = &pictures[0];
        slots[4] = &pictures[1]; /* held but not a valid reference */
    }
};

/* An inter frame naming LAST = slot 2, GOLDEN = slot 4, ALTREF = slot 6, with the given found_ref bits. */
Bits_ InterFrame_(uint32_t errorResilient, const std::vector<uint32_t>& foundRefs, uint32_t signBias)
{
    Bits_ b;
    b.Put(2, 2).Put(0, 2).Put(0, 1).Put(1, 1).Put(1, 1).Put(errorResilient, 1);
    if (!errorResilient)
        b.Put(0, 2); /* reset_frame_context */
    b.Put(0x01, 8);
    b.Put(2, 3).Put(0, 1).Put(4, 3).Put(signBias, 1).Put(6, 3).Put(signBias, 1);
    for (uint32_t found : foundRefs)
        b.Put(found, 1);
    if (foundRefs.back() == 0)
        b.Put(99, 16).Put(49, 16);
    b.Put(0, 1);           /* render size equal */
    b.Put(1, 1).Put(1, 1); /* high precision, switchable filter */
    PutTail_(b, errorResilient, 90, 12);
    return b;
}

TEST(ZelVp9UncompressedHeader, InterFrameSizes)
{
    Slots_ s;
    {
        Parsed_ p = Parse_(InterFrame_(0, {1}, 0).Bytes(), s.slots);
        ASSERT_EQ(p.result, 0u);
        EXPECT_EQ(p.header.intra, 0);
        EXPECT_EQ(p.layer.frameWidth, 320u);
        EXPECT_EQ(p.layer.renderWidth, 320u);
        EXPECT_EQ(p.layer.renderHeight, 180u);
        EXPECT_EQ(p.header.refFrameIdx[2], 6);
        EXPECT_EQ(p.header.interpFilter, ZEL_VP9_FILTER_SWITCHABLE);
        EXPECT_EQ(p.header.allowHighPrecisionMv, 1);
        EXPECT_EQ(p.header.headerSizeInBytes, 12);
    }
    {
        Parsed_ p = Parse_(InterFrame_(0, {0, 0, 0}, 0).Bytes(), s.slots);
        ASSERT_EQ(p.result, 0u);
        EXPECT_EQ(p.layer.frameWidth, 100u);
        EXPECT_EQ(p.layer.frameHeight, 50u);
    }
    {
        LogUp_ up;
        ZelLogCapture log(up.category, {ZEL_LOGLEVEL_ERROR});
        EXPECT_EQ(Parse_(InterFrame_(0, {0, 1}, 0).Bytes(), s.slots).result, 34u);
        ASSERT_EQ(log.Messages().size(), 1u);
        EXPECT_EQ(log.Messages()[0], "Error in uncompressed header: Invalid ref_frame_idx");
    }
}

TEST(ZelVp9UncompressedHeader, ErrorResilientClearsSignBiases)
{
    Slots_ s;
    Parsed_ p = Parse_(InterFrame_(1, {1}, 1).Bytes(), s.slots);
    ASSERT_EQ(p.result, 0u);
    EXPECT_EQ(p.header.refFrameSignBias[2], 0);
    EXPECT_EQ(p.header.refFrameSignBias[3], 0);
    EXPECT_EQ(p.header.refreshFrameContext, 0);
    EXPECT_EQ(p.header.frameParallelDecodingMode, 1);
    EXPECT_EQ(p.header.independent, 1);
}

TEST(ZelVp9UncompressedHeader, LoopFilterQuantiserSegmentationAndTiles)
{
    Bits_ b;
    b.Put(2, 2).Put(0, 4).Put(1, 1).Put(0, 1).Put(0x498342, 24).Put(1, 3).Put(1, 1);
    PutFrameSize_(b, 1920, 64);
    b.Put(0, 1).Put(1, 1).Put(3, 2);
    b.Put(33, 6).Put(5, 3).Put(1, 1).Put(1, 1); /* level, sharpness, deltas enabled and updated */
    b.Put(1, 1).Put(3, 6).Put(1, 1).Put(0, 1).Put(0, 1).Put(1, 1).Put(63, 6).Put(
        0, 1);                                                     /* ref deltas -3, _, _, 63 */
    b.Put(0, 1).Put(1, 1).Put(2, 6).Put(1, 1);                     /* mode deltas 0, -2 */
    b.Put(0, 8).Put(1, 1).Put(7, 4).Put(1, 1).Put(0, 1).Put(0, 1); /* q 0, y dc -7 */
    b.Put(1, 1).Put(1, 1);                                         /* segmentation with a map */
    for (int i = 0; i < 7; ++i)
        i == 3 ? b.Put(1, 1).Put(40, 8) : b.Put(0, 1);
    b.Put(1, 1).Put(1, 1).Put(9, 8).Put(0, 1).Put(0, 1); /* temporal: pred probs 9, 255, 255 */
    b.Put(1, 1).Put(1, 1);                               /* data, absolute */
    for (int segment = 0; segment < 8; ++segment)
    {
        if (segment == 5)
            b.Put(1, 1).Put(200, 8).Put(1, 1).Put(0, 1).Put(1, 1).Put(3, 2).Put(1, 1);
        else
            b.Put(0, 4);
    }
    b.Put(1, 1).Put(1, 1); /* tile columns: 30 superblocks allow 0 to 2; no bit after the largest */
    b.Put(1, 1).Put(1, 1); /* tile rows 2 */
    b.Put(500, 16);
    Parsed_ p = Parse_(b.Bytes());
    ASSERT_EQ(p.result, 0u);
    const ZelVp9FrameHeader& h = p.header;
    EXPECT_EQ(h.loopFilterLevel, 33);
    EXPECT_EQ(h.loopFilterSharpness, 5);
    EXPECT_EQ(h.loopFilterRefDeltas[0], -3);
    EXPECT_EQ(h.loopFilterRefDeltas[1], 0);
    EXPECT_EQ(h.loopFilterRefDeltas[2], -1);
    EXPECT_EQ(h.loopFilterRefDeltas[3], 63);
    EXPECT_EQ(h.loopFilterModeDeltas[1], -2);
    EXPECT_EQ(h.deltaQYDc, -7);
    EXPECT_EQ(h.segmentationTreeProbs[3], 40);
    EXPECT_EQ(h.segmentationTreeProbs[4], 255);
    EXPECT_EQ(h.segmentationPredProbs[0], 9);
    EXPECT_EQ(h.segmentationPredProbs[2], 255);
    EXPECT_EQ(h.segmentationAbsOrDeltaUpdate, 1);
    EXPECT_EQ(h.featureData[5][0], -200);
    EXPECT_EQ(h.featureEnabled[5][1], 0);
    EXPECT_EQ(h.featureData[5][2], 3);
    EXPECT_EQ(h.featureEnabled[5][3], 1);
    EXPECT_EQ(h.featureEnabled[4][0], 0);
    EXPECT_EQ(p.layer.maxTileColsLog2, 2);
    EXPECT_EQ(p.layer.tileColsLog2, 2);
    EXPECT_EQ(p.layer.tileRowsLog2, 2);
    EXPECT_EQ(h.headerSizeInBytes, 500);

    /* One superblock column: no increment bit, so the next bit is the tile-row flag. */
    KeyOptions_ narrow;
    narrow.width = 64;
    Parsed_ q = Parse_(KeyFrame_(narrow).Bytes());
    ASSERT_EQ(q.result, 0u);
    EXPECT_EQ(q.layer.tileColsLog2, 0);
    EXPECT_EQ(q.header.headerSizeInBytes, 77);
}

/* The arithmetic coder the boolean decoder undoes. */
struct BoolEncoder_
{
    std::vector<uint8_t> out;
    uint32_t low = 0, range = 255;
    int32_t count = -24;

    void Put(uint32_t bit, uint32_t p)
    {
        uint32_t split = 1 + (((range - 1) * p) >> 8);
        range = bit ? range - split : split;
        if (bit)
            low += split;
        int32_t shift = 0;
        while ((range << shift) < 128)
            ++shift;
        range <<= shift;
        count += shift;
        if (count >= 0)
        {
            int32_t offset = shift - count;
            if ((low << (offset - 1)) & 0x80000000u)
            {
                size_t x = out.size();
                while (x > 0 && out[x - 1] == 0xFF)
                    out[--x] = 0;
                ++out[x - 1];
            }
            out.push_back(uint8_t(low >> (24 - offset)));
            low = (low << offset) & 0xFFFFFF;
            shift = count;
            count -= 8;
        }
        low <<= shift;
    }
    void PutLiteral(uint32_t v, uint32_t n)
    {
        while (n--)
            Put((v >> n) & 1, 128);
    }
    std::vector<uint8_t> Finish()
    {
        for (int i = 0; i < 32; ++i)
            Put(0, 128);
        return out;
    }
};

TEST(ZelVp9BoolDecoder, InitChecksMarkerAndSize)
{
    struct Case
    {
        std::vector<uint8_t> bytes;
        uint32_t size;
        bool ok;
    } cases[] = {{{0x80}, 1, false},
                 {{0x7F}, 1, true},
                 {{0x7F}, 0, false},
                 {{0x7F}, 2, false},
                 {{0x12, 0, 0, 0, 0, 0}, 6, true}};
    for (const Case& c : cases)
    {
        Frame_ f(c.bytes);
        ZelVp9BoolDecoder d;
        EXPECT_EQ(ZelVp9BoolDecoderInit(&d, &f.bits, c.size) != 0, c.ok) << int(c.bytes[0]) << " " << c.size;
    }
}

TEST(ZelVp9BoolDecoder, DecodesWhatWasCodedAndZerosPastTheEnd)
{
    std::mt19937 random(7);
    BoolEncoder_ e;
    e.Put(0, 128);
    std::vector<std::pair<uint32_t, uint32_t>> symbols;
    for (int i = 0; i < 4000; ++i)
    {
        uint32_t p = 1 + random() % 255;
        uint32_t bit = (random() % 256) >= p;
        symbols.push_back({bit, p});
        e.Put(bit, p);
    }
    std::vector<uint8_t> bytes = e.Finish();
    uint32_t size = static_cast<uint32_t>(bytes.size());
    /* The same partition followed by zero bytes that belong to it decodes the same symbols, then
       zeros, as reading past the partition's end does; the inline reader reads the longer one. */
    std::vector<uint8_t> padded = bytes;
    padded.resize(bytes.size() + 64, 0);
    Frame_ short_(bytes), long_(padded);
    ZelVp9BoolDecoder a, b;
    ASSERT_TRUE(ZelVp9BoolDecoderInit(&a, &short_.bits, size));
    ASSERT_TRUE(ZelVp9BoolDecoderInit(&b, &long_.bits, static_cast<uint32_t>(padded.size())));
    for (size_t i = 0; i < symbols.size(); ++i)
    {
        ASSERT_EQ(ZelVp9ReadBool(&a, symbols[i].second), symbols[i].first) << i;
        ASSERT_EQ(ZelVp9ReadBoolInline(&b, symbols[i].second), symbols[i].first) << i;
    }
    for (int i = 0; i < 500; ++i)
    {
        uint32_t p = 1 + random() % 255;
        ASSERT_EQ(ZelVp9ReadBool(&a, p), ZelVp9ReadBoolInline(&b, p)) << i;
    }
    ZelVp9BoolDecoderExit(&a);
    EXPECT_EQ(short_.bits.bytePos, size);
    EXPECT_EQ(short_.bits.bitOffset, 0);
}

/* The window fills by whole words where the partition allows: a partition of any size, with other
   data after it in the buffer, reads as itself followed by zeros, and the reader ends at its end. */
TEST(ZelVp9BoolDecoder, PartitionOfAnySizeEndsAtItsSize)
{
    std::mt19937 random(11);
    for (uint32_t size = 1; size <= 24; ++size)
    {
        std::vector<uint8_t> partition(size);
        for (uint8_t& b : partition)
            b = uint8_t(random());
        partition[0] &= 0x7F;
        std::vector<uint8_t> followed = partition, padded = partition;
        followed.resize(size + 16, 0xFF);
        padded.resize(size + 64, 0);
        Frame_ a(followed), b(padded);
        ZelVp9BoolDecoder da, db;
        ASSERT_TRUE(ZelVp9BoolDecoderInit(&da, &a.bits, size));
        ASSERT_TRUE(ZelVp9BoolDecoderInit(&db, &b.bits, uint32_t(padded.size())));
        for (int i = 0; i < 400; ++i)
        {
            const uint32_t p = 1 + random() % 255;
            ASSERT_EQ(ZelVp9ReadBool(&da, p), ZelVp9ReadBool(&db, p)) << "size " << size << " symbol " << i;
            ASSERT_LE(a.bits.bytePos, size);
        }
        ZelVp9BoolDecoderExit(&da);
        EXPECT_EQ(a.bits.bytePos, size);
        EXPECT_EQ(a.bits.bitPos, 8 * size);
    }
}

TEST(ZelVp9BoolDecoder, TreesAndProbabilityUpdates)
{
    static const int8_t kTree[6] = {0, 2, -1, 4, -2, -3};
    static const uint8_t kProbs[3] = {100, 30, 220};
    BoolEncoder_ e;
    e.Put(0, 128);
    e.Put(1, 100), e.Put(1, 30), e.Put(0, 220);                      /* symbol 2 */
    e.Put(0, 100);                                                   /* symbol 0 */
    e.Put(1, 252), e.Put(0, 128), e.PutLiteral(0, 4);                /* delta 0 */
    e.Put(1, 252), e.Put(1, 128), e.Put(0, 128), e.PutLiteral(4, 4); /* delta 20 */
    e.Put(0, 252);                                                   /* no update */
    e.Put(1, 252), e.PutLiteral(0x35, 7);                            /* vector probability */
    std::vector<uint8_t> bytes = e.Finish();
    Frame_ f(bytes);
    ZelVp9BoolDecoder d;
    ASSERT_TRUE(ZelVp9BoolDecoderInit(&d, &f.bits, static_cast<uint32_t>(bytes.size())));
    EXPECT_EQ(ZelVp9ReadTree(&d, kTree, kProbs), 2u);
    EXPECT_EQ(ZelVp9ReadTree(&d, kTree, kProbs), 0u);
    /* Remapped delta 0 is 7 and delta 20 is 1; recentred around the old probability. */
    uint8_t p = 128;
    ZelVp9DiffUpdateProb_(&d, &p);
    EXPECT_EQ(p, 124);
    p = 200;
    ZelVp9DiffUpdateProb_(&d, &p);
    EXPECT_EQ(p, 201);
    ZelVp9DiffUpdateProb_(&d, &p);
    EXPECT_EQ(p, 201);
    ZelVp9UpdateMvProb_(&d, &p);
    EXPECT_EQ(p, 0x6B);
}

/* Writes the path to a tree's leaf; false when the symbol is not in the tree. */
bool PutTree_(BoolEncoder_& e, const int8_t* tree, const uint8_t* probs, uint32_t symbol, int32_t node = 0)
{
    for (uint32_t bit = 0; bit < 2; ++bit)
    {
        int32_t child = tree[node + int32_t(bit)];
        BoolEncoder_ attempt = e;
        attempt.Put(bit, probs[node >> 1]);
        if ((child <= 0 && uint32_t(-child) == symbol) ||
            (child > 0 && PutTree_(attempt, tree, probs, symbol, child)))
        {
            e = attempt;
            return true;
        }
    }
    return false;
}

struct ModeFixture_
{
    ZelVp9ProbContext p;
    ZelVp9SymbolCounts counts = {};
    BoolEncoder_ e;
    std::vector<uint8_t> bytes;
    std::unique_ptr<Frame_> frame;
    ZelVp9BoolDecoder d;
    ModeFixture_()
    {
        /* Every probability distinct enough that a wrong one decodes differently. */
        uint8_t* raw = reinterpret_cast<uint8_t*>(&p);
        for (size_t i = 0; i < sizeof(p); ++i)
            raw[i] = uint8_t(20 + (i * 37) % 215);
        e.Put(0, 128);
    }
    void StartDecoding()
    {
        e.PutLiteral(0x5A, 8); /* a sentinel after the symbols */
        bytes = e.Finish();
        frame.reset(new Frame_(bytes));
        ASSERT_TRUE(ZelVp9BoolDecoderInit(&d, &frame->bits, uint32_t(bytes.size())));
    }
    void ExpectSentinel() { EXPECT_EQ(ZelVp9ReadLiteral(&d, 8), 0x5Au); }
};

TEST(ZelVp9ModeSyntax, Partition)
{
    struct Case
    {
        bool hasRows, hasCols;
        uint32_t partition;
    } cases[] = {{true, true, 2},  {true, true, 0},  {false, true, 3}, {false, true, 1},
                 {true, false, 2}, {true, false, 3}, {false, false, 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.hasRows << c.hasCols << c.partition);
        ModeFixture_ f;
        /* Above bit set at the 32x32 level, left clear: context 1 + 4 x 2. */
        const uint8_t* probs = f.p.partition[9];
        if (c.hasRows && c.hasCols)
            ASSERT_TRUE(PutTree_(f.e, ZelVp9FourLeafTree, probs, c.partition));
        else if (c.hasCols)
            f.e.Put(c.partition == 3, probs[1]);
        else if (c.hasRows)
            f.e.Put(c.partition == 3, probs[2]);
        f.StartDecoding();
        EXPECT_EQ(ZelVp9ReadPartition_(&f.d, &f.p, &f.counts, 0x04, 0x0B, 2, c.hasRows, c.hasCols),
                  c.partition);
        EXPECT_EQ(f.counts.partition[9][c.partition], 1u);
        f.ExpectSentinel();
    }
}

TEST(ZelVp9ModeSyntax, TransformSize)
{
    struct Case
    {
        uint32_t txMode, maxBlock;
        bool allowSelect;
        uint32_t coded; /* what is written when the size is read */
        uint32_t expected;
    } cases[] = {
        {4, 3, true, 2, 2},  {4, 3, true, 3, 3}, {4, 2, true, 1, 1}, {4, 1, true, 1, 1}, {4, 0, true, 0, 0},
        {4, 3, false, 0, 3}, {2, 3, true, 0, 2}, {3, 2, true, 0, 2}, {0, 3, true, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.txMode << c.maxBlock << c.allowSelect << c.coded);
        ModeFixture_ f;
        const bool read = c.allowSelect && c.txMode == 4 && c.maxBlock >= 1;
        const uint8_t* probs = c.maxBlock == 1   ? f.p.tx8x8[1]
                               : c.maxBlock == 2 ? f.p.tx16x16[1]
                                                 : f.p.tx32x32[1];
        if (read)
        {
            f.e.Put(c.coded > 0, probs[0]);
            if (c.coded > 0 && c.maxBlock >= 2)
            {
                f.e.Put(c.coded > 1, probs[1]);
                if (c.coded > 1 && c.maxBlock >= 3)
                    f.e.Put(c.coded > 2, probs[2]);
            }
        }
        f.StartDecoding();
        EXPECT_EQ(ZelVp9ReadTxSize_(&f.d, &f.p, &f.counts, c.txMode, c.maxBlock, 1, c.allowSelect),
                  c.expected);
        uint32_t counted = 0;
        for (uint32_t k = 0; k < 4; ++k)
            counted += f.counts.tx32x32[1][k] + (k < 3 ? f.counts.tx16x16[1][k] : 0) +
                       (k < 2 ? f.counts.tx8x8[1][k] : 0);
        EXPECT_EQ(counted, read ? 1u : 0u);
        f.ExpectSentinel();
    }
}

/* A vector difference of row -13 (class 0, integer 1, fraction 2, last eighth 0) and column 48
   (class 2, integer 1, fraction 3, last eighth 1); without coded last eighths both are implied 1. */
bool PutDifference_(ModeFixture_& f, bool hpCoded)
{
    const ZelVp9ProbContext& p = f.p;
    if (!PutTree_(f.e, ZelVp9FourLeafTree, p.mvJoint, 3))
        return false;
    f.e.Put(1, p.mvSign[0]);
    if (!PutTree_(f.e, ZelVp9MvClassTree, p.mvClass[0], 0))
        return false;
    f.e.Put(1, p.mvClass0Bit[0]);
    if (!PutTree_(f.e, ZelVp9FourLeafTree, p.mvClass0Fraction[0][1], 2))
        return false;
    if (hpCoded)
        f.e.Put(0, p.mvClass0Hp[0]);
    f.e.Put(0, p.mvSign[1]);
    if (!PutTree_(f.e, ZelVp9MvClassTree, p.mvClass[1], 2))
        return false;
    f.e.Put(1, p.mvBits[1][0]);
    f.e.Put(0, p.mvBits[1][1]);
    if (!PutTree_(f.e, ZelVp9FourLeafTree, p.mvFraction[1], 3))
        return false;
    if (hpCoded)
        f.e.Put(1, p.mvHp[1]);
    return true;
}

TEST(ZelVp9ModeSyntax, MotionVectorDifferences)
{
    struct Case
    {
        bool allowHp;
        ZelVp9Mv reference;
        ZelVp9Mv expected;
        bool hpCoded;
    } cases[] = {
        /* Row: class 0, integer 1, fraction 2, hp 0 = -13. Column: class 2, integer 1, fraction 3, hp 1 = 48.
         */
        {true, {8, -8}, {56, -21}, true},
        /* Without high precision the last eighth is 1: the row becomes -14. */
        {false, {8, -8}, {56, -22}, false},
        /* A reference of 8 whole samples or more turns it off too. */
        {true, {64, 0}, {112, -14}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.allowHp << " " << c.reference.x);
        ModeFixture_ f;
        ASSERT_TRUE(PutDifference_(f, c.hpCoded));
        f.StartDecoding();
        ZelVp9Mv out = {};
        ZelVp9ReadMv_(&f.d, &f.p, &f.counts, c.allowHp, c.reference, &out);
        EXPECT_EQ(out.x, c.expected.x);
        EXPECT_EQ(out.y, c.expected.y);
        EXPECT_EQ(f.counts.mvJoint[3], 1u);
        EXPECT_EQ(f.counts.mvClass[1][2], 1u);
        EXPECT_EQ(f.counts.mvBits[1][0][1], 1u);
        /* The last eighth is counted whether coded or implied (then 1), as the adaptation expects. */
        EXPECT_EQ(f.counts.mvHp[1][1], 1u);
        EXPECT_EQ(f.counts.mvClass0Hp[0][c.hpCoded ? 0 : 1], 1u);
        f.ExpectSentinel();
    }
}

/* A new vector is the best candidate plus the difference, whatever its size: prediction clamps it to
   the frame's border, so no vector fails the block (only the segment id and the sub-8x8 skip do). */
TEST(ZelVp9ModeSyntax, NewVectorsOfAnySizeAreAssigned)
{
    struct Case
    {
        ZelVp9Mv best;
        ZelVp9Mv expected;
    } cases[] = {
        {{64, 0}, {112, -14}},
        /* Past the range a conforming stream keeps to. */
        {{16360, 0}, {16408, -14}},
        {{-16380, -16380}, {-16332, -16394}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.best.x << "," << c.best.y);
        LogUp_ up;
        ZelLogCapture log(up.category, {ZEL_LOGLEVEL_ERROR});
        ModeFixture_ f;
        /* Row -14 and column 48: the best vector is too large for a coded last eighth. */
        ASSERT_TRUE(PutDifference_(f, false));
        f.StartDecoding();
        ZelVp9FrameHeader header = {};
        header.allowHighPrecisionMv = 1;
        ZelVp9MvInfo mv = {};
        mv.refFrame[0] = 1;
        ZelVp9ModeReadArgs args = {};
        args.decoder = &f.d;
        args.header = &header;
        args.probabilities = &f.p;
        args.counts = &f.counts;
        args.mvInfo = &mv;
        const ZelVp9Mv none[2] = {};
        const ZelVp9Mv best[2] = {c.best, {}};
        ZelVp9Mv out[2];
        EXPECT_EQ(ZelVp9AssignMv_(&args, ZEL_VP9_NEWMV, none, none, best, out), ZEL_VP9_RESULT_OK);
        EXPECT_EQ(out[0].x, c.expected.x);
        EXPECT_EQ(out[0].y, c.expected.y);
        EXPECT_TRUE(log.Messages().empty());
        f.ExpectSentinel();
    }
}

TEST(ZelVp9ModeSyntax, InterpolationFilter)
{
    static const int8_t kFilterTree[4] = {0, 2, -1, -2};
    struct Case
    {
        uint32_t frameFilter;
        int32_t above, left; /* literal order: 0 smooth, 1 regular, 2 sharp */
        uint32_t context;    /* tree order: 0 regular, 1 smooth, 2 sharp, 3 none or different */
        uint32_t literal;
    } cases[] = {
        {4, 0, 0, 1, 2}, {4, 1, 1, 0, 0},   {4, -1, 2, 2, 1}, {4, 0, -1, 1, 0},
        {4, 0, 1, 3, 2}, {4, -1, -1, 3, 1}, {2, 0, 0, 0, 2},  {3, 1, 1, 0, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.frameFilter << " " << c.above << " " << c.left);
        ModeFixture_ f;
        const bool read = c.frameFilter == 4;
        const uint32_t treeSymbol = c.literal < 2 ? 1 - c.literal : c.literal;
        if (read)
            ASSERT_TRUE(PutTree_(f.e, kFilterTree, f.p.interpFilter[c.context], treeSymbol));
        f.StartDecoding();
        EXPECT_EQ(ZelVp9ReadInterpFilter_(&f.d, &f.p, &f.counts, c.frameFilter, c.above, c.left), c.literal);
        EXPECT_EQ(f.counts.interpFilter[c.context][treeSymbol], read ? 1u : 0u);
        f.ExpectSentinel();
    }
}

TEST(ZelVp9DecContexts, SegmentTransformAndEntropyContexts)
{
    /* A 4 x 3 map whose valid part is 3 x 2 (the layer grew since it was written). */
    const uint8_t map[12] = {5, 4, 6, 0, 3, 6, 2, 0, 0, 0, 0, 0};
    EXPECT_EQ(ZelVp9GetSegmentId(map, 3, 2, 4, 0, 0, 2, 2, 4, 3), 3);
    EXPECT_EQ(ZelVp9GetSegmentId(map, 3, 2, 4, 1, 0, 8, 1, 4, 3), 4);
    EXPECT_EQ(ZelVp9GetSegmentId(map, 3, 2, 4, 0, 2, 1, 1, 4, 3), 7);

    ZelVp9ModeInfo small = {}, large = {}, skipped = {};
    small.txSize = 0;
    large.txSize = 2;
    skipped.txSize = 0;
    skipped.skip = 1;
    struct Case
    {
        const ZelVp9ModeInfo* above;
        const ZelVp9ModeInfo* left;
        uint32_t max;
        uint32_t context;
    } cases[] = {
        {NULL, NULL, 3, 1},     {&small, NULL, 3, 0},     {NULL, &large, 2, 1},     {&small, &large, 3, 0},
        {&large, &large, 3, 1}, {&skipped, &small, 3, 0}, {&skipped, &large, 3, 1}, {&small, &small, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZelVp9GetTxSizeContext(c.above, c.left, c.max), c.context);

    const uint8_t above[8] = {0, 0, 0, 1, 0, 0, 0, 0};
    const uint8_t left[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(ZelVp9GetEntropyContext(above, left, 0), 1u);
    EXPECT_EQ(ZelVp9GetEntropyContext(above, left, 1), 1u);
    EXPECT_EQ(ZelVp9GetEntropyContext(above, left, 2), 2u);
}

} // namespace QUILO_UNITY_ID
} // namespace

namespace
{
namespace QUILO_UNITY_ID
{

/* Every frame header of a vpxenc stream, the reference slots following each frame's refresh flags. */
struct StreamHeaders_
{
    std::vector<ZelVp9FrameHeader> headers;
    std::vector<ZelVp9DecSLyrData> layers;
    std::vector<ZelVp9CodecResult> results;
};

StreamHeaders_ ReadStreamHeaders_(const std::vector<std::vector<uint8_t>>& frames)
{
    StreamHeaders_ s;
    std::vector<ZelPaddedImage> pictures(frames.size());
    ZelPaddedImage* slots[8] = {};
    ZelVp9FrameHeader header = {};
    for (size_t n = 0; n < frames.size(); ++n)
    {
        Frame_ f(frames[n]);
        ZelVp9DecSLyrData layer = {};
        ZelVp9CodecResult result = ZelVp9HdrReadUncompressedHdr_(&header, &layer, &f.bits, slots);
        if (result == 0 && !header.showExistingFrame)
        {
            ZelVp9ProbContext probabilities;
            memset(&probabilities, 128, sizeof(probabilities));
            ZelVp9BoolDecoder d;
            if (!ZelVp9BoolDecoderInit(&d, &f.bits, header.headerSizeInBytes))
                result = 99;
            else
                ZelVp9HdrReadCompressedHdr_(&header, &probabilities, &d);
            pictures[n].width = layer.frameWidth;
            pictures[n].height = layer.frameHeight;
            pictures[n].refMark = 1;
            for (uint32_t i = 0; i < 8; ++i)
                if (header.refreshFrameFlags >> i & 1)
                    slots[i] = &pictures[n];
        }
        s.headers.push_back(header);
        s.layers.push_back(layer);
        s.results.push_back(result);
    }
    return s;
}

TEST(ZelVp9UncompressedHeader, VpxencStreams)
{
    const std::string rt = "--rt --cpu-used=8 --lag-in-frames=0 --auto-alt-ref=0 --frame-parallel=0 ";
    struct Case
    {
        const char* name;
        uint32_t width, height;
        std::string options;
        uint8_t tileColsLog2;
        uint8_t errorResilient, frameParallel;
        bool lossless;
    } cases[] = {
        {"rt", 200, 120, rt, 0, 0, 0, false},
        {"tiles", 641, 359, rt + "--tile-columns=1", 1, 0, 0, false},
        {"error resilient", 200, 120, rt + "--error-resilient=1", 0, 1, 1, false},
        {"frame parallel", 200, 120, rt + "--frame-parallel=1", 0, 0, 1, false},
        {"lossless", 200, 120, rt + "--lossless=1", 0, 0, 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<uint8_t>> frames = vp9test::MakeVpxencStream(c.width, c.height, 5, c.options);
        ASSERT_EQ(frames.size(), 5u);
        StreamHeaders_ s = ReadStreamHeaders_(frames);
        EXPECT_EQ(s.headers[0].frameType, 0);
        for (size_t n = 0; n < frames.size(); ++n)
        {
            SCOPED_TRACE(n);
            ASSERT_EQ(s.results[n], 0u);
            EXPECT_EQ(s.layers[n].frameWidth, c.width);
            EXPECT_EQ(s.layers[n].frameHeight, c.height);
            EXPECT_EQ(s.layers[n].tileColsLog2, c.tileColsLog2);
            EXPECT_EQ(s.headers[n].errorResilientMode, c.errorResilient);
            EXPECT_EQ(s.headers[n].frameParallelDecodingMode, c.frameParallel);
            EXPECT_EQ(s.headers[n].txMode == 0 && s.headers[n].baseQIdx == 0, c.lossless);
            /* The compressed header lies inside the frame, tile data after it. */
            EXPECT_LT(s.headers[n].headerSizeInBytes, frames[n].size());
        }
    }
}

/* The tokens below ONE: TWO, THREE, FOUR, categories 1 to 6. */
constexpr int8_t kTokenTree[16] = {2, 6, -2, 4, -3, -4, 8, 10, -5, -6, 12, 14, -7, -8, -9, -10};

TEST(ZelVp9CoefTokens, ContextsCategoriesAndEnd)
{
    /* Without counts the same symbols are read and nothing is counted; a caller that reads the first
       symbol itself gets the same from the rest of the reader. */
    for (const int mode : {0, 1, 2})
    {
        const bool counted = mode != 1, split = mode == 2;
        SCOPED_TRACE(mode);
        ModeFixture_ f;
        const auto& P = f.p.coef[0][0][1]; /* 4x4 luma, inter */
        f.e.Put(1, P[0][1][0]), f.e.Put(1, P[0][1][1]), f.e.Put(0, P[0][1][2]), f.e.Put(0, 128); /* +1 */
        f.e.Put(1, P[1][1][0]), f.e.Put(0, P[1][1][1]);                                          /* zero */
        /* After a zero no end is possible: straight to the zero node, then category 6 with 1000. */
        f.e.Put(1, P[1][1][1]), f.e.Put(1, P[1][1][2]);
        ASSERT_TRUE(PutTree_(f.e, kTokenTree, ZelVp9ParetoTable[P[1][1][2] - 1], 10));
        for (uint32_t k = 14; k-- > 0;)
            f.e.Put((1000 >> k) & 1, ZelVp9CatProbs[5][13 - k]);
        f.e.Put(1, 128);
        /* Raster 5 looks at 1 (category 6, class 5) and 4 (zero): context 3. */
        f.e.Put(1, P[2][3][0]), f.e.Put(1, P[2][3][1]), f.e.Put(1, P[2][3][2]);
        ASSERT_TRUE(PutTree_(f.e, kTokenTree, ZelVp9ParetoTable[P[2][3][2] - 1], 2));
        f.e.Put(0, 128);
        f.e.Put(0, P[2][0][0]); /* end: raster 8 looks at 4 twice */
        f.StartDecoding();
        int16_t coefficients[4 * 6] = {};
        uint8_t cache[16];
        const uint8_t above[1] = {1}, left[1] = {0};
        if (split)
        {
            ASSERT_EQ(ZelVp9GetEntropyContext(above, left, 0), 1u);
            ASSERT_EQ(ZelVp9ReadBool(&f.d, P[0][1][0]), 1u);
            EXPECT_EQ(ZelVp9ReadCoefTokensAfterMore_(&f.d, &f.p, &f.counts, coefficients, 6, cache,
                                                     ZelVp9GetScan(0, 0, NULL, NULL), 1, 0, 0, 1),
                      4u);
        }
        else
            EXPECT_EQ(ZelVp9ReadCoefTokens_(&f.d, &f.p, counted ? &f.counts : NULL, coefficients, 6, cache,
                                            ZelVp9GetScan(0, 0, NULL, NULL), above, left, 0, 0, 1),
                      4u);
        int16_t expected[4 * 6] = {};
        expected[0] = 1, expected[1] = -1067, expected[6 + 1] = 2;
        for (int i = 0; i < 24; ++i)
            EXPECT_EQ(coefficients[i], expected[i]) << i;
        const auto& eob = f.counts.eobBranch[0][0][1];
        const uint32_t once = counted ? 1 : 0;
        EXPECT_EQ(eob[0][1] + eob[1][1] + eob[2][3] + eob[2][0], 4 * once);
        EXPECT_EQ(f.counts.coefModel[0][0][1][1][1][0], once);
        EXPECT_EQ(f.counts.coefModel[0][0][1][1][1][2], once);
        EXPECT_EQ(f.counts.coefModel[0][0][1][2][0][3], once);
        f.ExpectSentinel();
    }
}

TEST(ZelVp9CoefTokens, ZerosToTheLastPositionEndWithoutAnEndToken)
{
    for (const bool counted : {true, false})
    {
        SCOPED_TRACE(counted);
        ModeFixture_ f;
        const auto& P = f.p.coef[0][1][0]; /* 4x4 chroma, intra */
        const ZelVp9ScanOrder* order = ZelVp9GetScan(0, 2, NULL, NULL);
        f.e.Put(1, P[0][0][0]);
        for (uint32_t c = 0; c < 16; ++c)
        {
            /* Every earlier token is a zero, so every later context is (1 + 0 + 0) / 2 = 0. */
            const uint32_t ctx = 0;
            f.e.Put(0, P[ZelVp9CoefBand4x4[c]][ctx][1]);
        }
        f.StartDecoding();
        int16_t coefficients[16] = {};
        uint8_t cache[16];
        const uint8_t none[1] = {0};
        EXPECT_EQ(ZelVp9ReadCoefTokens_(&f.d, &f.p, counted ? &f.counts : NULL, coefficients, 4, cache, order,
                                        none, none, 0, 2, 0),
                  16u);
        for (int16_t v : coefficients)
            EXPECT_EQ(v, 0);
        EXPECT_EQ(f.counts.eobBranch[0][1][0][0][0], counted ? 1u : 0u);
        f.ExpectSentinel();
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
