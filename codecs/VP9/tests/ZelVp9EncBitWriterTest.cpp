/*
 * Tests the VP9 encoder's bitstream writing by reading the result back, from single
 * arithmetic-coded symbols up to tiles and layered pictures. Helper structures code a frame block
 * by block, filling reconstruction, mode records and coefficient stores; WalkTile_ then counts or
 * writes those stores, and AssembleFrame_ puts the headers in front. BothDecoders_ feeds the bytes
 * to libvpx and to the project's own decoder and compares each sample with the encoder's
 * reconstruction. Counting has to come before writing, because the compressed header changes the
 * probabilities with which the tile is coded.
 */
#include "codecs/VP9/ZelVp9EncBitWriter.h"
#include "Zel/Os/ZelLog.h"
#include "codecs/VP9/ZelVp9DecSyntax.h"
#include "codecs/VP9/ZelVp9Decoder.h"
#include "codecs/VP9/ZelVp9BlockCost.h"
#include "codecs/VP9/ZelVp9EncBlockWriter.h"
#include "codecs/VP9/ZelVp9EncIntra.h"
#include "codecs/VP9/ZelVp9EncTreeCosts.h"
#include "codecs/VP9/ZelVp9EncVarianceSplit.h"
#include "codecs/VP9/ZelVp9EncLayerFrame.h"
#include "codecs/VP9/ZelVp9EncResidual.h"
#include "codecs/VP9/ZelVp9Encoder.h"
#include "codecs/VP9/ZelVp9InterPredict.h"
#include "codecs/VP9/ZelVp9IntraPredict.h"
#include "codecs/VP9/ZelVp9LoopFilter.h"
#include "codecs/VP9/ZelVp9MvPred.h"
#include "codecs/VP9/ZelVp9Tables.h"
#include "codecs/VP9/tests/ZelVp9EncoderTestSupport.h"
#include "codecs/VP9/tests/ZelVp9StreamMaker.h"

#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>
#include <memory>
#include <random>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* A buffer with guard bytes after its capacity. */
struct Buffer_
{
    // A write past the capacity shows up when it changes one of these 64 bytes from 0xA5; a stray
    // write of that very value, or one landing further out, would go unnoticed.
    static constexpr uint32_t kGuard = 64;
    std::vector<uint8_t> storage;
    ZelBitstream bs;
    explicit Buffer_(uint32_t capacity) : storage(capacity + kGuard, 0xA5)
    {
        ZelBitstreamConstruct(&bs, storage.data(), capacity);
        // The bitstream is told the capacity without the guard, so a writer that respects its
        // limit never touches the 0xA5 bytes, even with a capacity of 0, where the storage
        // consists of the guard alone.
        bs.capacity = capacity;
    }
    bool GuardIntact() const
    {
        for (size_t i = storage.size() - kGuard; i < storage.size(); ++i)
            if (storage[i] != 0xA5)
                return false;
        return true;
    }
    // Takes what lies before the current byte position, so a bool encoder working on this stream
    // must be stopped first; until then its last bits are still held in the encoder.
    std::vector<uint8_t> Bytes() const { return {storage.begin(), storage.begin() + bs.bytePos}; }
};

struct Reader_
{
    // The reader owns its bytes because the bitstream below points into them. A copy of this
    // struct would have a bitstream that still points into the first object's vector.
    std::vector<uint8_t> bytes;
    ZelBitstream bs;
    ZelVp9BoolDecoder d;
    explicit Reader_(std::vector<uint8_t> b) : bytes(std::move(b))
    {
        ZelBitstreamConstruct(&bs, bytes.data(), uint32_t(bytes.size()));
        bs.size = uint32_t(bytes.size());
    }
    bool Start() { return ZelVp9BoolDecoderInit(&d, &bs, uint32_t(bytes.size())) != 0; }
};

TEST(ZelVp9BoolEncoder, DecodesBackThroughOurBoolDecoder)
{
    // The same shape as the four-leaf tree: node 0 splits off leaf 0, node 1 leaf 1, and node 2
    // separates leaves 2 and 3, with one probability for each node.
    static const int8_t kTree[6] = {0, 2, -1, 4, -2, -3};
    static const uint8_t kTreeProbs[3] = {40, 200, 128};
    /* skewed probabilities force long 0xFF runs and carries; uniform ones exercise the 128 path */
    for (uint32_t style = 0; style < 3; ++style)
    {
        std::mt19937 random(11 + style);
        struct Symbol
        {
            uint32_t kind, bit, p;
        };
        std::vector<Symbol> symbols;
        Buffer_ out(1 << 16);
        ZelVp9BoolEncoder e;
        ZelVp9BoolEncoderStart(&e, &out.bs);
        for (int i = 0; i < 20000; ++i)
        {
            const uint32_t kind = random() % 3;
            // Style 0 draws from the full range 1 to 255, style 1 takes just the two extremes and
            // style 2 stays at even odds.
            uint32_t p = style == 0 ? 1 + random() % 255 : style == 1 ? (random() % 2 ? 1 : 255) : 128;
            // A 0 comes up with a chance of p in 256, as the coder assumes. At p = 1 the bit is
            // therefore nearly always 1, and the costly branch is taken now and then, not in half
            // of the cases.
            uint32_t bit = (random() % 256) >= p;
            if (kind == 2)
            {
                bit = random() % 4; /* leaf 0 is "0", 1 is "10", 2 is "110", 3 is "111" */
                // Each entry is a code value and its length in bits: leaf 2 is 6 in three bits,
                // 110. The writer returns the tree entry it stopped at, which is the negated leaf
                // number.
                static const uint32_t kCode[4][2] = {{0, 1}, {2, 2}, {6, 3}, {7, 3}};
                EXPECT_EQ(ZelVp9BoolWriteTree(&e, kTree, kTreeProbs, kCode[bit][0], kCode[bit][1]),
                          -int32_t(bit));
            }
            else if (kind == 1)
                ZelVp9BoolWriteBit(&e, bit);
            else
                ZelVp9BoolWrite(&e, bit, p);
            // For a tree symbol, bit holds the leaf and not a bit, so one comparison serves all
            // three kinds when reading back.
            symbols.push_back({kind, bit, p});
        }
        ZelVp9BoolEncoderStop(&e);
        ASSERT_EQ(e.overflow, 0);
        // Stopping must leave the stream on a byte boundary with both position fields in
        // agreement, because the next partition starts at bytePos.
        EXPECT_EQ(out.bs.bitPos, 8 * out.bs.bytePos);
        Reader_ r(out.Bytes());
        ASSERT_TRUE(r.Start());
        for (size_t i = 0; i < symbols.size(); ++i)
        {
            const Symbol& s = symbols[i];
            // The stream does not describe itself: each symbol has to be read with the same kind
            // and probability, in the order written. One wrong symbol upsets everything after it,
            // hence the assertion that ends the test at the first difference.
            const uint32_t got = s.kind == 2   ? ZelVp9ReadTree(&r.d, kTree, kTreeProbs)
                                 : s.kind == 1 ? ZelVp9ReadBit(&r.d)
                                               : ZelVp9ReadBool(&r.d, s.p);
            ASSERT_EQ(got, s.bit) << "style " << style << " symbol " << i;
        }
    }
}

TEST(ZelVp9BoolEncoder, CarryStopsAtThePartitionStart)
{
    // The stream before the call, the index of the partition's first byte, and the expected
    // stream. Bytes in front of that index belong to an earlier partition and must come through
    // unchanged.
    struct Case
    {
        std::vector<uint8_t> before;
        uint32_t start;
        std::vector<uint8_t> after;
    } cases[] = {
        {{0x10, 0x7E, 0xFF, 0xFF}, 1, {0x10, 0x7F, 0x00, 0x00, 0x34}},
        {{0x10, 0x20}, 1, {0x10, 0x21, 0x34}},
        /* the run reaches the start: the start byte takes the carry, the byte before it never */
        {{0x10, 0xFF, 0xFF}, 1, {0x10, 0x00, 0x00, 0x34}},
    };
    for (const Case& c : cases)
    {
        Buffer_ out(16);
        memcpy(out.storage.data(), c.before.data(), c.before.size());
        // Both positions are moved as if the bytes had been written through the stream, so the
        // next byte lands right behind them.
        out.bs.bytePos = uint32_t(c.before.size());
        out.bs.bitPos = 8 * out.bs.bytePos;
        // Bit 8 of 0x134 is the carry and 0x34 the byte to append. In the first case the carry
        // turns the two 0xFF bytes into 0x00 and stops at 0x7E, which becomes 0x7F.
        EXPECT_EQ(ZelVp9BoolPutByte(&out.bs, 0x134, c.start), 8u);
        EXPECT_EQ(out.Bytes(), c.after);
    }
}

TEST(ZelVp9BoolEncoder, NothingIsStoredPastTheCapacity)
{
    // Even bits at random probabilities cost at least one bit each on average, so 2000 of them
    // need some 250 bytes and overrun each of these capacities by far.
    for (uint32_t capacity : {0u, 1u, 3u, 7u})
    {
        Buffer_ out(capacity);
        ZelVp9BoolEncoder e;
        ZelVp9BoolEncoderStart(&e, &out.bs);
        std::mt19937 random(3);
        for (int i = 0; i < 2000; ++i)
            ZelVp9BoolWrite(&e, random() % 2, 1 + random() % 255);
        ZelVp9BoolEncoderStop(&e);
        // The overflow has to be still flagged after the stop, since callers look at it once at
        // the end and not after each symbol.
        EXPECT_EQ(e.overflow, 1) << capacity;
        EXPECT_LE(out.bs.bytePos, capacity);
        EXPECT_TRUE(out.GuardIntact()) << capacity;
    }
}

TEST(ZelVp9BoolEncoder, EveryProbabilityDeltaDecodes)
{
    // There are 255 * 254 = 64770 pairs. The flag costs about 6 bits and a delta at most 11, which
    // makes roughly 138000 bytes, well inside 1 MiB.
    Buffer_ out(1 << 20);
    ZelVp9BoolEncoder e;
    ZelVp9BoolEncoderStart(&e, &out.bs);
    for (uint32_t oldP = 1; oldP < 256; ++oldP)
        for (uint32_t newP = 1; newP < 256; ++newP)
            if (newP != oldP)
            {
                // The update flag goes first because the reader's function decodes it before the
                // delta; a 1 at probability 252 says that a new probability follows.
                ZelVp9BoolWrite(&e, 1, 252);
                uint32_t index = 0;
                const int32_t cost = ZelVp9ProbDiffUpdateCost(newP, oldP, &index);
                // The shortest delta code takes 5 bits and the longest 11, with 512 cost units to
                // a bit.
                EXPECT_GE(cost, 5 * 512);
                EXPECT_LE(cost, 11 * 512);
                // The index that the cost function found is written as it is, so this also checks
                // that costing and writing agree on the mapping of the pair.
                ZelVp9EncWriteSubexpDelta_(&e, index);
            }
    ZelVp9BoolEncoderStop(&e);
    Reader_ r(out.Bytes());
    ASSERT_TRUE(r.Start());
    for (uint32_t oldP = 1; oldP < 256; ++oldP)
        for (uint32_t newP = 1; newP < 256; ++newP)
            if (newP != oldP)
            {
                // The value goes in as the old probability and comes out as the new one. Without
                // the old value the delta cannot be resolved, so these loops must run in the
                // writer's order.
                uint8_t p = uint8_t(oldP);
                ZelVp9DiffUpdateProb_(&r.d, &p);
                ASSERT_EQ(p, newP) << "from " << oldP;
            }
}

TEST(ZelVp9ProbUpdate, SearchesSaveOnlyWhereTheCountsPay)
{
    // best is set before each search as the probability to start from and holds the chosen one
    // afterwards; when nothing is saved, it comes back as the old probability.
    uint32_t best = 0, index = 0;
    /* few symbols: the early stop keeps the old probability */
    best = 200;
    EXPECT_EQ(ZelVp9ProbDiffUpdateSavingsSearch(3, 1, 128, 252, &best, &index), 0);
    EXPECT_EQ(best, 128u);
    /* many zeros at a poor probability: an update near the counts' probability wins */
    best = 250;
    // 1000 zeros against 4 ones call for a probability near 255, while the old one is 128. The
    // saving over a thousand symbols outweighs the few bits that the update costs.
    const int32_t saving = ZelVp9ProbDiffUpdateSavingsSearch(1000, 4, 128, 252, &best, &index);
    EXPECT_GT(saving, 0);
    EXPECT_GT(best, 200u);
    EXPECT_EQ(index, ZelVp9RemapProb(best, 128));
    /* the same probability saves nothing */
    best = 128;
    EXPECT_EQ(ZelVp9ProbDiffUpdateSavingsSearch(1000, 1000, 128, 252, &best, &index), 0);
    EXPECT_TRUE(ZelVp9ProbUpdateWorthwhile(1000, 10, 128, 252, 251));
    // Ten of each are coded best at 128, which is already the old value, so moving to 129 gains
    // nothing and the update would be pure cost.
    EXPECT_FALSE(ZelVp9ProbUpdateWorthwhile(10, 10, 128, 252, 129));
    uint32_t branches[3][2] = {};
    const uint32_t leaves[4] = {5, 7, 11, 13};
    // The root sees leaf 0 against all others, 5 against 7 + 11 + 13 = 31; the next node has 7
    // against 24 and the last 11 against 13. The return value is the sum of the leaves.
    EXPECT_EQ(ZelVp9TreeBranchCounts(0, ZelVp9FourLeafTree, leaves, branches), 36u);
    const uint32_t expected[3][2] = {{5, 31}, {7, 24}, {11, 13}};
    EXPECT_EQ(memcmp(branches, expected, sizeof(branches)), 0);
}

ZelVp9EncoderSLyr Layer_(uint32_t width, uint32_t height, uint32_t log2TileCols)
{
    // Gives a layer with just its size and tile numbers set and all else zero. log2TileCols is
    // taken unchecked, so it has to lie within the limits computed from the width: 1280 samples
    // are 20 superblocks, which allow up to 4 tile columns, while 192 samples allow one.
    ZelVp9EncoderSLyr s;
    memset(&s, 0, sizeof(s));
    s.width = width;
    s.height = height;
    ZelVp9GetTileLog2Limits(&s.minLog2TileCols, &s.maxLog2TileCols, (width + 63) / 64);
    s.log2TileCols = log2TileCols;
    return s;
}

ZelVp9EncFrameHeader KeyHeader_()
{
    // frameType stays 0, which makes this a key frame; tests for inter frames set it to 1 and
    // clear intra. The header size is not zero because VP9 treats a compressed header of zero
    // bytes as an error, and the reader would reject the frame.
    ZelVp9EncFrameHeader h;
    memset(&h, 0, sizeof(h));
    h.base.showFrame = 1;
    h.base.intra = 1;
    h.base.refreshFrameFlags = 0xFF;
    h.base.frameParallelDecodingMode = 1;
    h.base.interpFilter = 1;
    h.base.loopFilterLevel = 10;
    h.base.baseQIdx = 60;
    h.base.headerSizeInBytes = 0x1234;
    return h;
}

struct Read_
{
    ZelVp9CodecResult result;
    ZelVp9FrameHeader header;
    ZelVp9DecSLyrData layer;
    uint32_t endByte;
};

Read_ ReadUncompressed_(const std::vector<uint8_t>& bytes, uint32_t refWidth, uint32_t refHeight)
{
    Read_ out;
    memset(&out, 0, sizeof(out));
    // The parser gets a copy followed by 8 zero bytes, while the stream's size names just the real
    // ones, so a reader that fetches several bytes at once stays within the vector.
    std::vector<uint8_t> copy = bytes;
    copy.resize(bytes.size() + 8, 0);
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, copy.data(), uint32_t(bytes.size()));
    bs.size = uint32_t(bytes.size());
    ZelPaddedImage ref;
    memset(&ref, 0, sizeof(ref));
    ref.width = refWidth;
    ref.height = refHeight;
    ref.refMark = 1;
    // All eight slots show the same image, so whichever slots a header names, the frame size taken
    // from a reference is the one the caller passed.
    ZelPaddedImage* slots[8];
    for (ZelPaddedImage*& s : slots)
        s = &ref;
    out.result = ZelVp9HdrReadUncompressedHdr_(&out.header, &out.layer, &bs, slots);
    out.endByte = bs.bytePos;
    return out;
}

TEST(ZelVp9EncHeader, UncompressedHeaderReadsBack)
{
    // Each case changes the key header through setUp. explicitSize makes the writer spell out the
    // frame's size instead of taking it from a reference; log2TileRows comes last so that the
    // cases without tile rows can leave it out.
    struct Case
    {
        const char* name;
        uint32_t width, height, log2TileCols;
        bool explicitSize;
        void (*setUp)(ZelVp9EncFrameHeader*);
        uint32_t log2TileRows = 0;
    } cases[] = {
        {"key, odd size, two tile columns", 1278, 718, 1, false, [](ZelVp9EncFrameHeader*) {}},
        {"key, four tile columns", 1280, 720, 2, false, [](ZelVp9EncFrameHeader*) {}},
        {"key, two tile rows", 640, 360, 0, false, [](ZelVp9EncFrameHeader*) {}, 1},
        {"key, four tile rows below two tile columns", 1280, 720, 1, false, [](ZelVp9EncFrameHeader*) {}, 2},
        {"inter, size from the first reference", 640, 360, 0, false,
         [](ZelVp9EncFrameHeader* h)
         {
             h->base.frameType = 1;
             h->base.intra = 0;
             h->base.refreshFrameFlags = 0x05;
             h->base.refFrameIdx[0] = 2, h->base.refFrameIdx[1] = 5, h->base.refFrameIdx[2] = 7;
             h->base.interpFilter = 3;
         }},
        {"inter of a higher layer, explicit size", 640, 360, 0, true,
         [](ZelVp9EncFrameHeader* h)
         {
             h->base.frameType = 1;
             h->base.intra = 0;
             h->base.refreshFrameFlags = 0x02;
             h->base.refFrameIdx[0] = 1;
             h->base.interpFilter = ZEL_VP9_FILTER_SWITCHABLE;
         }},
        {"intra-only, error resilient", 320, 180, 0, false,
         [](ZelVp9EncFrameHeader* h)
         {
             // frameType 1 with intra still set makes an intra-only frame. It is hidden because
             // VP9 codes the intra-only flag just for frames that are not shown; a shown one would
             // read back as an inter frame.
             h->base.frameType = 1;
             h->base.showFrame = 0;
             h->base.errorResilientMode = 1;
             h->base.refreshFrameFlags = 0x11;
         }},
        {"deltas and segmentation", 352, 288, 0, false,
         [](ZelVp9EncFrameHeader* h)
         {
             h->base.loopFilterDeltaEnabled = 1;
             h->base.loopFilterDeltaUpdate = 1;
             h->refDeltasUpdate = 1;
             h->modeDeltasUpdate = 1;
             // Deltas are coded as a magnitude of six bits and a sign, so -63 is the far end of
             // the range. The quantiser deltas below do the same with four bits and reach 15 and
             // -15.
             const int8_t ref[4] = {1, 0, -1, -63}, mode[2] = {5, -2};
             memcpy(h->base.loopFilterRefDeltas, ref, 4);
             memcpy(h->base.loopFilterModeDeltas, mode, 2);
             h->base.deltaQYDc = -3, h->base.deltaQUvDc = 15, h->base.deltaQUvAc = -15;
             h->base.segmentationEnabled = 1;
             h->base.segmentationUpdateMap = 1;
             // An entry of 255 is not sent but signalled as absent, and the reader puts 255 back;
             // the others travel as eight bits. The mixture covers both ways.
             const uint8_t tree[7] = {255, 1, 128, 200, 255, 30, 77};
             memcpy(h->base.segmentationTreeProbs, tree, 7);
             h->base.segmentationUpdateData = 1;
             h->base.segmentationAbsOrDeltaUpdate = 1;
             // One segment for each feature, the first three at their largest magnitude: 255 in
             // eight bits, 63 in six and 3 in two. The skip feature of segment 7 carries no data
             // at all.
             h->base.featureEnabled[1][0] = 1, h->base.featureData[1][0] = -255;
             h->base.featureEnabled[2][1] = 1, h->base.featureData[2][1] = 63;
             h->base.featureEnabled[3][2] = 1, h->base.featureData[3][2] = 3;
             h->base.featureEnabled[7][3] = 1;
         }},
    };
    for (const Case& c : cases)
    {
        ZelVp9EncFrameHeader h = KeyHeader_();
        c.setUp(&h);
        ZelVp9EncoderSLyr s = Layer_(c.width, c.height, c.log2TileCols);
        s.log2TileRows = c.log2TileRows;
        Buffer_ out(256);
        ASSERT_EQ(ZelVp9EncWriteUncompressedHeader_(&h, &s, &out.bs, c.explicitSize ? ZEL_TRUE : ZEL_FALSE),
                  0u)
            << c.name;
        // The uncompressed header is padded to a whole byte, because the bool coder of the
        // compressed header starts on one.
        EXPECT_EQ(out.bs.bitOffset, 0) << c.name;
        /* a reference of another size shows that an explicit size was read; otherwise the reference
           has the layer's size, as the tile bits depend on it */
        const bool fromRef = h.base.frameType == 1 && !h.base.intra && !c.explicitSize;
        const uint32_t refWidth = fromRef ? c.width : 99, refHeight = fromRef ? c.height : 77;
        const Read_ r = ReadUncompressed_(out.Bytes(), refWidth, refHeight);
        ASSERT_EQ(r.result, 0u) << c.name;
        // Equal end positions show that the reader consumed all that was written; a field of the
        // wrong width could otherwise go unnoticed when the values after it happen to match.
        EXPECT_EQ(r.endByte, out.bs.bytePos) << c.name;
        const ZelVp9FrameHeader& a = h.base;
        const ZelVp9FrameHeader& b = r.header;
        EXPECT_EQ(r.layer.frameWidth, c.width) << c.name;
        EXPECT_EQ(r.layer.frameHeight, c.height) << c.name;
        EXPECT_EQ(r.layer.tileColsLog2, c.log2TileCols) << c.name;
        EXPECT_EQ(r.layer.tileRowsLog2, c.log2TileRows) << c.name;
        EXPECT_EQ(b.frameType, a.frameType);
        EXPECT_EQ(b.showFrame, a.showFrame);
        EXPECT_EQ(b.errorResilientMode, a.errorResilientMode);
        EXPECT_EQ(b.intra, a.intra) << c.name;
        EXPECT_EQ(b.refreshFrameFlags, a.refreshFrameFlags) << c.name;
        if (!a.intra)
        {
            EXPECT_EQ(memcmp(b.refFrameIdx, a.refFrameIdx, 3), 0) << c.name;
            EXPECT_EQ(b.interpFilter, a.interpFilter) << c.name;
        }
        // An error-resilient frame does not send the frame-parallel flag, and the reader assumes
        // 1.
        EXPECT_EQ(b.frameParallelDecodingMode, a.errorResilientMode ? 1 : a.frameParallelDecodingMode);
        EXPECT_EQ(b.loopFilterLevel, a.loopFilterLevel);
        if (a.loopFilterDeltaUpdate)
        {
            EXPECT_EQ(memcmp(b.loopFilterRefDeltas, a.loopFilterRefDeltas, 4), 0) << c.name;
            EXPECT_EQ(memcmp(b.loopFilterModeDeltas, a.loopFilterModeDeltas, 2), 0) << c.name;
        }
        EXPECT_EQ(b.baseQIdx, a.baseQIdx);
        EXPECT_EQ(b.deltaQYDc, a.deltaQYDc);
        EXPECT_EQ(b.deltaQUvDc, a.deltaQUvDc);
        EXPECT_EQ(b.deltaQUvAc, a.deltaQUvAc);
        EXPECT_EQ(b.segmentationEnabled, a.segmentationEnabled);
        if (a.segmentationEnabled)
        {
            EXPECT_EQ(memcmp(b.segmentationTreeProbs, a.segmentationTreeProbs, 7), 0);
            EXPECT_EQ(memcmp(b.featureEnabled, a.featureEnabled, sizeof(a.featureEnabled)), 0);
            EXPECT_EQ(memcmp(b.featureData, a.featureData, sizeof(a.featureData)), 0);
        }
        EXPECT_EQ(b.headerSizeInBytes, 0x1234) << c.name;
        /* the real size goes where the writer said, the bits around it kept */
        std::vector<uint8_t> bytes = out.Bytes();
        // The size field follows fields of varying length and so may start in the middle of a
        // byte. The writer leaves its bit position in the header, and the patch must change those
        // 16 bits and no others.
        ZelVp9EncoderWriteHeaderSize_(bytes.data(), h.headerSizeBitPos, 0xBEEF);
        EXPECT_EQ(ReadUncompressed_(bytes, refWidth, refHeight).header.headerSizeInBytes, 0xBEEF) << c.name;
    }
}

TEST(ZelVp9EncHeader, UncompressedHeaderIntoASmallBuffer)
{
    // This key header takes 114 bits, so the largest of these capacities falls one byte short and
    // the others run out in earlier fields. The writer must report that instead of returning a
    // truncated header.
    for (uint32_t capacity : {0u, 4u, 9u, 14u})
    {
        ZelVp9EncFrameHeader h = KeyHeader_();
        ZelVp9EncoderSLyr s = Layer_(1280, 720, 2);
        Buffer_ out(capacity);
        EXPECT_EQ(ZelVp9EncWriteUncompressedHeader_(&h, &s, &out.bs, ZEL_FALSE),
                  ZEL_VP9_RESULT_BUFFER_TOO_SMALL)
            << capacity;
        EXPECT_TRUE(out.GuardIntact()) << capacity;
    }
}

/* Counts that pay for updates: skewed towards one leaf everywhere. */
void SkewedCounts_(ZelVp9SymbolCounts* c, uint32_t txBlocks, uint32_t seed)
{
    std::mt19937 random(seed);
    memset(c, 0, sizeof(*c));
    // The counts are filled as one flat array, which works as long as the structure holds nothing
    // but 32-bit counters. About a quarter of them get up to 2999 and the rest stay below 5, so
    // that most contexts lean to one side.
    uint32_t* raw = reinterpret_cast<uint32_t*>(c);
    for (size_t i = 0; i < sizeof(*c) / sizeof(uint32_t); ++i)
        raw[i] = random() % 4 == 0 ? random() % 3000 : random() % 5;
    // The block totals are set apart from the random values because they decide whether a
    // transform size gets coefficient updates at all.
    for (uint32_t tx = 0; tx < 4; ++tx)
        c->txTotals[tx] = txBlocks;
    for (auto& skip : c->skip)
        skip[0] = 5000, skip[1] = 100;
    /* the end-of-block checks cover the tokens that ended and those that went on */
    for (uint32_t t = 0; t < 4; ++t)
        for (uint32_t p = 0; p < 2; ++p)
            for (uint32_t r = 0; r < 2; ++r)
                for (uint32_t band = 0; band < 6; ++band)
                    for (uint32_t ctx = 0; ctx < 6; ++ctx)
                    {
                        const uint32_t* tokens = c->coefTokens[t][p][r][band][ctx];
                        uint32_t all = 0;
                        for (uint32_t k = 0; k < 12; ++k)
                            all += tokens[k];
                        // The sum without the zero tokens is never below the count of any other
                        // token, so the number of checks that went on cannot become negative when
                        // the writer subtracts those that ended.
                        c->eobBranch[t][p][r][band][ctx] = all - tokens[0];
                    }
}

struct Compressed_
{
    ZelVp9ProbContext written, read;
    bool ok;
};

Compressed_ RoundTrip_(const ZelVp9EncFrameHeader& header, const ZelVp9SymbolCounts& counts, bool noUpdates)
{
    Compressed_ out;
    // Writer and reader both start from the default probabilities and change their copies as they
    // go. If the two are equal at the end, each update was coded and decoded to the same value.
    out.written = ZelVp9DefaultProbContext;
    Buffer_ buffer(1 << 16);
    ZelVp9BoolEncoder e;
    ZelVp9BoolEncoderStart(&e, &buffer.bs);
    out.ok = ZelVp9EncWriteCompressedHeader_(&header, &out.written, &counts, &e,
                                             noUpdates ? ZEL_TRUE : ZEL_FALSE) == 0;
    ZelVp9BoolWrite(&e, 1, 77); /* a sentinel: the reader must end exactly where the writer did */
    ZelVp9BoolEncoderStop(&e);
    Reader_ r(buffer.Bytes());
    out.read = ZelVp9DefaultProbContext;
    // The reader needs to know the quantiser index and whether the frame is intra before it
    // parses, so it gets the writer's header; the transform mode in it is replaced by the decoded
    // one.
    ZelVp9FrameHeader h = header.base;
    // The chain runs from left to right and stops at a failure: the decoder starts, then reads the
    // header, then the sentinel. At quantiser index 0 the frame is lossless, no transform mode is
    // coded, and the reader must come up with 0.
    out.ok = out.ok && r.Start() && ZelVp9HdrReadCompressedHdr_(&h, &out.read, &r.d) == 0 &&
             ZelVp9ReadBool(&r.d, 77) == 1 && h.txMode == (header.base.baseQIdx ? header.base.txMode : 0);
    return out;
}

TEST(ZelVp9EncHeader, CompressedHeaderUpdatesReadBack)
{
    ZelVp9SymbolCounts counts;
    for (uint32_t intra = 0; intra < 2; ++intra)
        for (uint32_t txMode : {0u, 1u, 2u, 3u})
        {
            SkewedCounts_(&counts, 500, 5 + txMode);
            ZelVp9EncFrameHeader h = KeyHeader_();
            h.base.txMode = uint8_t(txMode);
            h.base.intra = uint8_t(intra);
            h.base.frameType = uint8_t(!intra);
            const Compressed_ c = RoundTrip_(h, counts, false);
            ASSERT_TRUE(c.ok) << intra << " " << txMode;
            EXPECT_EQ(memcmp(&c.written, &c.read, sizeof(c.read)), 0) << intra << " " << txMode;
            // Equality alone would also hold if nothing had been updated. These checks make sure
            // that the skewed counts did change the coefficients of the largest allowed transform,
            // the skip flags and, in inter frames, the vector classes.
            EXPECT_NE(
                memcmp(c.written.coef[txMode], ZelVp9DefaultProbContext.coef[txMode], sizeof(c.read.coef[0])),
                0);
            EXPECT_NE(memcmp(c.written.skip, ZelVp9DefaultProbContext.skip, 3), 0);
            if (!intra)
                EXPECT_NE(memcmp(c.written.mvClass, ZelVp9DefaultProbContext.mvClass, sizeof(c.read.mvClass)),
                          0);
        }
}

TEST(ZelVp9EncHeader, CompressedHeaderWithoutUpdates)
{
    ZelVp9SymbolCounts counts;
    struct Case
    {
        const char* name;
        uint32_t txBlocks;
        bool noUpdates;
        uint8_t baseQ;
        // Says whether coefficient updates are expected. 20 and 21 lie on the two sides of the
        // limit below which the writer leaves a transform size alone; the lossless case still
        // updates its 4x4 coefficients.
        bool coefChanges;
    } cases[] = {
        {"no updates", 500, true, 60, false},
        {"20 blocks per size", 20, false, 60, false},
        {"21 blocks per size", 21, false, 60, true},
        {"lossless", 500, false, 0, true},
    };
    for (const Case& c : cases)
    {
        SkewedCounts_(&counts, c.txBlocks, 9);
        ZelVp9EncFrameHeader h = KeyHeader_();
        h.base.txMode = 3;
        h.base.baseQIdx = c.baseQ;
        const Compressed_ r = RoundTrip_(h, counts, c.noUpdates);
        ASSERT_TRUE(r.ok) << c.name;
        EXPECT_EQ(memcmp(&r.written, &r.read, sizeof(r.read)), 0) << c.name;
        EXPECT_EQ(memcmp(r.written.coef, ZelVp9DefaultProbContext.coef, sizeof(r.read.coef)) != 0,
                  c.coefChanges)
            << c.name;
        // A frame written without updates must leave the whole context at its defaults, the modes
        // and skip flags included.
        if (c.noUpdates)
            EXPECT_EQ(memcmp(&r.written, &ZelVp9DefaultProbContext, sizeof(r.read)), 0) << c.name;
    }
}

/* A key frame of flat 64x64 blocks, every block DC-predicted and skipped, written with the encoder's
   coder and headers: both decoders must read the whole frame and give mid-grey. */
std::vector<uint8_t> GreyKeyFrame_(uint32_t width, uint32_t height)
{
    ZelVp9EncFrameHeader h = KeyHeader_();
    h.base.loopFilterLevel = 0;
    h.base.txMode = 3;
    h.base.headerSizeInBytes = 0;
    ZelVp9EncoderSLyr s = Layer_(width, height, 0);
    Buffer_ out(1 << 16);
    EXPECT_EQ(ZelVp9EncWriteUncompressedHeader_(&h, &s, &out.bs, ZEL_FALSE), 0u);
    // The compressed header's length is known after it has been written, so its start is kept, a
    // size of zero is written at first, and the real one is patched in below.
    const uint32_t compressedStart = out.bs.bytePos;
    ZelVp9ProbContext p = ZelVp9DefaultProbContext;
    ZelVp9SymbolCounts counts;
    // With no symbols counted no update pays, so p keeps the default values and the blocks below
    // can be coded with them.
    memset(&counts, 0, sizeof(counts));
    ZelVp9BoolEncoder e;
    ZelVp9BoolEncoderStart(&e, &out.bs);
    EXPECT_EQ(ZelVp9EncWriteCompressedHeader_(&h, &p, &counts, &e, ZEL_FALSE), 0u);
    ZelVp9BoolEncoderStop(&e);
    ZelVp9EncoderWriteHeaderSize_(out.storage.data(), h.headerSizeBitPos,
                                  uint16_t(out.bs.bytePos - compressedStart));
    ZelVp9BoolEncoderStart(&e, &out.bs);
    // The divisions drop any remainder, so both dimensions must be multiples of 64; a partly
    // filled superblock would need other partition symbols.
    for (uint32_t row = 0; row < height / 64; ++row)
        for (uint32_t col = 0; col < width / 64; ++col)
        {
            // Contexts 12 to 15 belong to 64x64 blocks, and 12 is the one without smaller
            // neighbours, which holds here throughout. Code 0 of length 1 is the leaf for an
            // undivided block.
            ZelVp9BoolWriteTree(&e, ZelVp9FourLeafTree, ZelVp9KfPartitionProbs[12], 0, 1);
            // The skip context is the number of skipped neighbours above and to the left, and each
            // block here is skipped: 0 for the first block, 1 along the top and left edges, 2
            // elsewhere.
            ZelVp9BoolWrite(&e, 1, p.skip[(row > 0) + (col > 0)]);
            // DC is the first leaf of the mode tree, so a single 0 codes it, for luma and then for
            // chroma. No transform size is written in between because the frame's mode fixes it.
            ZelVp9BoolWrite(&e, 0, ZelVp9KfYModeProbs[0][0][0]);
            ZelVp9BoolWrite(&e, 0, ZelVp9KfUvModeProbs[0][0]);
        }
    ZelVp9BoolEncoderStop(&e);
    EXPECT_EQ(e.overflow, 0);
    return out.Bytes();
}

TEST(ZelVp9EncHeader, KeyFrameDecodesInLibvpxAndOurDecoder)
{
    const uint32_t width = 192, height = 128;
    const std::vector<uint8_t> frame = GreyKeyFrame_(width, height);

    vpx_codec_ctx_t vpx;
    ASSERT_EQ(vpx_codec_dec_init(&vpx, vpx_codec_vp9_dx(), NULL, 0), VPX_CODEC_OK);
    ASSERT_EQ(vpx_codec_decode(&vpx, frame.data(), unsigned(frame.size()), NULL, 0), VPX_CODEC_OK)
        << vpx_codec_error_detail(&vpx);
    vpx_codec_iter_t iter = NULL;
    const vpx_image_t* image = vpx_codec_get_frame(&vpx, &iter);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->d_w, width);
    EXPECT_EQ(image->d_h, height);
    // The first block has no neighbours and DC prediction yields 128. Later blocks average
    // neighbours that are already 128, so with no residual coded the value spreads over the whole
    // picture.
    for (uint32_t plane = 0; plane < 3; ++plane)
        for (uint32_t r = 0; r < (plane ? height / 2 : height); ++r)
            for (uint32_t c = 0; c < (plane ? width / 2 : width); ++c)
                ASSERT_EQ(image->planes[plane][r * image->stride[plane] + c], 128)
                    << plane << " " << r << " " << c;
    vpx_codec_destroy(&vpx);

    ZelLogInitialize();
    ZelVp9DecCfg cfg;
    ZelVp9DecCfgConstruct(&cfg);
    ZelVp9Decoder decoder;
    ASSERT_NE(ZelVp9DecoderConstruct(&decoder, &cfg, NULL, ZelAllocatorGetDefault()), nullptr);
    ZelDataBuffer data = {};
    data.data = const_cast<uint8_t*>(frame.data());
    data.size = uint32_t(frame.size());
    uint32_t layers = 0;
    EXPECT_EQ(ZelVp9DecoderDecode(&decoder, &data, 0, 0, 0, 0, &layers), 0u);
    const ZelPaddedImage* picture = ZelVp9DecoderGetCurrentPicture(&decoder, 0);
    ASSERT_NE(picture, nullptr);
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c)
            ASSERT_EQ(picture->luma[ptrdiff_t(r) * picture->lumaStride + c], 128) << r << " " << c;
    // Chroma has half the luma size in both directions and a stride of its own.
    for (const uint8_t* chroma : {picture->u, picture->v})
        for (uint32_t r = 0; r < height / 2; ++r)
            for (uint32_t c = 0; c < width / 2; ++c)
                ASSERT_EQ(chroma[ptrdiff_t(r) * picture->chromaStride + c], 128) << r << " " << c;
    ZelVp9DecoderDestruct(&decoder);
    ZelLogUninitialize();
}

/* The first 8x8 column of tile i of 2^log2Tiles over sbCols superblock columns; tiles 2^log2Tiles
   gives the picture's end. */
uint32_t TileStart_(uint32_t i, uint32_t sbCols, uint32_t log2Tiles, uint32_t miCols)
{
    // With 16 superblock columns in 4 tiles, tile 1 starts at unit 32 and tile 3 at 96. When the
    // columns do not divide evenly the shift rounds down: 5 columns in 2 tiles put the second
    // start at superblock 2, unit 16.
    return i >= (1u << log2Tiles) ? miCols : 8 * ((i * sbCols) >> log2Tiles);
}

uint32_t TileOf_(uint32_t col, uint32_t sbCols, uint32_t log2Tiles)
{
    uint32_t i = 0;
    // The loop never asks for the start of a tile past the last, so the picture's width does not
    // matter and ~0u can stand in for it. With tiles starting at 0, 32, 64 and 96, column 40 lies
    // in tile 1.
    while (i + 1 < (1u << log2Tiles) && col >= TileStart_(i + 1, sbCols, log2Tiles, ~0u))
        ++i;
    return i;
}

/* Intra prediction reads to the left of a sample column x of a plane unless x starts the picture or a
   tile. */
bool HaveLeft_(uint32_t plane, uint32_t x, uint32_t sbCols, uint32_t log2Tiles)
{
    const uint32_t luma = x << (plane ? 1 : 0);
    // Inside an 8x8 unit there is always a coded sample to the left. On a unit's edge it is
    // missing just where the unit opens its tile, because tile columns are decoded without each
    // other's samples. A chroma x of 4 is luma 8, unit 1, which has a left neighbour in the first
    // tile.
    return luma % 8 != 0 || luma / 8 != TileStart_(TileOf_(luma / 8, sbCols, log2Tiles), sbCols, log2Tiles, ~0u);
}

/* Codes one transform block of a plane (w samples wide) at (x, y) into the superblock stores (sbCols
   to a row): an intra mode below 10 predicts it in place first, an inter block's prediction is in place
   already; predictOnly leaves it predicted, with no coefficients. Returns its nonzero count. */
uint32_t CodeTransformBlock_(ZelVp9EncSbCoefs* stores, uint32_t sbCols, const uint8_t* sourcePlane,
                             uint8_t* reconPlane, uint32_t w, uint32_t plane, uint32_t x, uint32_t y,
                             uint32_t size, uint8_t mode, bool predictOnly, uint32_t q, bool haveLeft)
{
    const uint32_t shift = plane ? 1 : 0, log2 = size == 4 ? 2 : size == 8 ? 3 : size == 16 ? 4 : 5;
    uint8_t* block = reconPlane + y * w + x;
    // Prediction reads the reconstructed samples around the block and writes into the block
    // itself, so transform blocks must come in decoding order. The row above is used even across
    // tile rows, and samples above and to the right are declared missing.
    if (mode < ZEL_VP9_NEARESTMV)
        ZelVp9IntraPredict(block, int32_t(w), block, int32_t(w), log2, y > 0, haveLeft, ZEL_FALSE, mode);
    // The superblock is found in luma units. Chroma x = 40 is luma 80 and falls into superblock 1,
    // whose chroma starts at 32, so the offset inside the store is 8.
    const uint32_t sbX = (x << shift) / 64, sbY = (y << shift) / 64;
    int16_t* store = stores[sbY * sbCols + sbX].values;
    const uint32_t gx = x - (sbX * 64 >> shift), gy = y - (sbY * 64 >> shift), gridStride = 64 >> shift;
    int16_t* coefficients = store +
                            (plane == 0   ? 0
                             : plane == 1 ? ZEL_VP9_ENC_SB_U
                                          : ZEL_VP9_ENC_SB_V) +
                            gy * gridStride + gx;
    int16_t residual[32 * 32], dequantised[32 * 32];
    uint32_t nonzero = 0;
    const uint8_t* src = sourcePlane + y * w + x;
    const int32_t index = int32_t(q);
    // The area is cleared so that the store agrees with a nonzero count of 0, which is what the
    // superblock writer will see for this block.
    if (predictOnly)
        ZelCoefBlockClear(coefficients, int32_t(gridStride), size, size);
    else if (plane == 0)
        ZelVp9EncCodeLumaResidual_(src, int32_t(w), block, int32_t(w), residual, 32, coefficients,
                                   int32_t(gridStride), dequantised, 32, size, index, index, 1, mode, &nonzero);
    else
        ZelVp9EncCodeDctResidual_(src, int32_t(w), block, int32_t(w), residual, 32, coefficients,
                                  int32_t(gridStride), dequantised, 32, size, index, index, 1, 0, 0, 0, &nonzero);
    const uint32_t nz = plane == 0   ? ZEL_VP9_ENC_SB_Y_NZ
                        : plane == 1 ? ZEL_VP9_ENC_SB_U_NZ
                                     : ZEL_VP9_ENC_SB_V_NZ;
    // The counts form a grid with one entry per 4x4 block, 16 to a row for luma and 8 for chroma,
    // and a larger transform uses its top left entry. A luma block at (16, 8) in its superblock
    // goes to entry 2 * 16 + 4 = 36.
    store[nz + (gy / 4) * (16 >> shift) + gx / 4] = int16_t(nonzero);
    return nonzero;
}

/* The tile of a whole frame counted (e NULL) or written superblock by superblock, as the tile writer
   does, with its left contexts cleared at each superblock row; returns the tile's q-index sum. */
uint32_t WalkTile_(ZelVp9EncoderSLyr* s, ZelVp9EncSbCoefs* stores, ZelVp9EncCtxCache* cache,
                   const ZelVp9MvInfo* previousMvs, const ZelVp9ProbContext* probs, ZelVp9BoolEncoder* e,
                   ZelVp9SymbolCounts* counts)
{
    const uint32_t stride = s->miColsAligned, sbCols = stride / 8, sbRows = (s->miRows + 7) / 8;
    // The above contexts start at zero and last for the whole tile, as each superblock row reads
    // what the one before it left. They are local, so counting and writing both begin from the
    // same clean state.
    std::vector<uint8_t> above[5] = {std::vector<uint8_t>(stride), std::vector<uint8_t>(stride),
                                     std::vector<uint8_t>(2 * stride + 8), std::vector<uint8_t>(stride + 4),
                                     std::vector<uint8_t>(stride + 4)};
    ZelVp9EncTile tile;
    memset(&tile, 0, sizeof(tile));
    tile.colEnd = uint16_t(s->miCols);
    tile.rowEnd = uint16_t(s->miRows);
    tile.coefs = stores;
    tile.ctxCache = cache;
    tile.previousMvs = previousMvs;
    for (uint32_t k = 0; k < 5; ++k)
        tile.aboveCtx[k] = above[k].data();
    for (uint32_t sbRow = 0; sbRow < sbRows; ++sbRow)
    {
        // At a row's start there is no block to the left, so contexts left over from the end of
        // the previous row would choose probabilities that the decoder does not use.
        memset(tile.leftPartitionContext, 0, sizeof(tile.leftPartitionContext));
        memset(tile.leftNonzeroContext, 0, sizeof(tile.leftNonzeroContext));
        for (uint32_t sbCol = 0; sbCol < sbCols; ++sbCol)
        {
            tile.sbIndex = uint16_t(sbRow * sbCols + sbCol);
            tile.sbCol = uint16_t(sbCol);
            tile.sbRow = uint16_t(sbRow);
            // Both passes visit the superblocks in the same order with the same contexts. If they
            // differed, the counts would describe other symbols than the ones written.
            if (e)
                ZelVp9EncWriteSuperblock_(s, &tile, probs, e);
            else
                EXPECT_EQ(ZelVp9EncCountSuperblock_(s, &tile, counts), 0u);
        }
    }
    return tile.qIndexSum;
}

/* A whole frame: the uncompressed header, the compressed header with the updates the counts pay for
   (changing probs), then the one tile that writeTile writes. */
template <class WriteTile>
std::vector<uint8_t> AssembleFrame_(ZelVp9EncFrameHeader header, uint32_t width, uint32_t height,
                                    ZelVp9ProbContext* probs, const ZelVp9SymbolCounts& counts,
                                    WriteTile writeTile, bool explicitSize = false)
{
    ZelVp9EncoderSLyr s = Layer_(width, height, 0);
    Buffer_ out(1 << 18);
    EXPECT_EQ(ZelVp9EncWriteUncompressedHeader_(&header, &s, &out.bs, explicitSize ? ZEL_TRUE : ZEL_FALSE), 0u);
    // From here to the end of the bool coder's output is the compressed header, whose length goes
    // back into the uncompressed one. Writing that one first also sets headerSizeBitPos, and
    // header is passed by value so that the caller's copy stays as it is.
    const uint32_t compressedStart = out.bs.bytePos;
    ZelVp9BoolEncoder e;
    ZelVp9BoolEncoderStart(&e, &out.bs);
    // This call may change probs, and writeTile has to code with the changed values, so it must
    // use the same object and run after it.
    EXPECT_EQ(ZelVp9EncWriteCompressedHeader_(&header, probs, &counts, &e, ZEL_FALSE), 0u);
    ZelVp9BoolEncoderStop(&e);
    ZelVp9EncoderWriteHeaderSize_(out.storage.data(), header.headerSizeBitPos,
                                  uint16_t(out.bs.bytePos - compressedStart));
    // The coder is started afresh because the tile is a partition of its own. Being the last tile
    // of the frame, it has no size field in front.
    ZelVp9BoolEncoderStart(&e, &out.bs);
    writeTile(&e);
    ZelVp9BoolEncoderStop(&e);
    EXPECT_EQ(e.overflow, 0);
    EXPECT_TRUE(out.GuardIntact());
    return out.Bytes();
}

/* libvpx and our decoder fed the same frames one after another: each frame must decode in both to
   exactly the planes given. */
struct BothDecoders_
{
    vpx_codec_ctx_t vpx;
    ZelVp9DecCfg cfg;
    ZelVp9Decoder decoder;
    bool ok = false;

    BothDecoders_()
    {
        ZelLogInitialize();
        ZelVp9DecCfgConstruct(&cfg);
        ok = vpx_codec_dec_init(&vpx, vpx_codec_vp9_dx(), NULL, 0) == VPX_CODEC_OK;
        // The decoder is constructed before ok is looked at, so it exists even when libvpx failed
        // to start; the destructor tears both down without checking.
        ok = ZelVp9DecoderConstruct(&decoder, &cfg, NULL, ZelAllocatorGetDefault()) != nullptr && ok;
    }
    ~BothDecoders_()
    {
        vpx_codec_destroy(&vpx);
        ZelVp9DecoderDestruct(&decoder);
        ZelLogUninitialize();
    }
    BothDecoders_(const BothDecoders_&) = delete;
    BothDecoders_& operator=(const BothDecoders_&) = delete;

    // Both decoders keep their reference pictures between calls, so frames must be passed in
    // coding order, and a frame left out would break the prediction of the next. The planes given
    // are packed without gaps, while the decoded ones have strides.
    void Check(const std::vector<uint8_t>& bytes, const std::vector<uint8_t> (&recon)[3], uint32_t width,
               uint32_t height)
    {
        ASSERT_TRUE(ok);
        ASSERT_EQ(vpx_codec_decode(&vpx, bytes.data(), unsigned(bytes.size()), NULL, 0), VPX_CODEC_OK)
            << vpx_codec_error_detail(&vpx);
        vpx_codec_iter_t iter = NULL;
        const vpx_image_t* image = vpx_codec_get_frame(&vpx, &iter);
        ASSERT_NE(image, nullptr);
        for (uint32_t plane = 0; plane < 3; ++plane)
            for (uint32_t r = 0; r < (plane ? height / 2 : height); ++r)
                for (uint32_t c = 0; c < (plane ? width / 2 : width); ++c)
                    ASSERT_EQ(image->planes[plane][r * image->stride[plane] + c],
                              recon[plane][r * (plane ? width / 2 : width) + c])
                        << "libvpx " << plane << " " << r << " " << c;
        ZelDataBuffer data = {};
        data.data = const_cast<uint8_t*>(bytes.data());
        data.size = uint32_t(bytes.size());
        uint32_t layers = 0;
        EXPECT_EQ(ZelVp9DecoderDecode(&decoder, &data, 0, 0, 0, 0, &layers), 0u);
        const ZelPaddedImage* picture = ZelVp9DecoderGetCurrentPicture(&decoder, 0);
        ASSERT_NE(picture, nullptr);
        const uint8_t* planes[3] = {picture->luma, picture->u, picture->v};
        for (uint32_t plane = 0; plane < 3; ++plane)
            for (uint32_t r = 0; r < (plane ? height / 2 : height); ++r)
                for (uint32_t c = 0; c < (plane ? width / 2 : width); ++c)
                    ASSERT_EQ(planes[plane][ptrdiff_t(r) * (plane ? picture->chromaStride : picture->lumaStride) + c],
                              recon[plane][r * (plane ? width / 2 : width) + c])
                        << "ours " << plane << " " << r << " " << c;
    }
};

/* A textured key frame coded as intra blocks of varied modes through the residual coder and the
   superblock writer, each block with the largest transforms that fit: libvpx and our decoder must rebuild
   exactly the encoder's reconstruction. The blocks are of one size (8, 16 or 32), or mixed (size 0):
   64x64 blocks, split 8x8 units of four 4x4 blocks, and every size between, on a picture whose last
   superblocks lie partly outside it. Counted, the frame's compressed header updates the probabilities that
   the tile is then written with. */
struct TexturedKeyFrame_
{
    static constexpr uint32_t kQ = 60;
    uint32_t width, height, miCols, miRows, sbCols, sbRows, stride;
    std::vector<uint8_t> source[3], recon[3];
    std::vector<ZelVp9ModeInfo> modeInfo;
    std::vector<ZelVp9EncSbCoefs> stores;
    std::vector<ZelVp9EncCtxCache> cache;
    std::vector<uint8_t> bytes;
    ZelVp9ProbContext probs = ZelVp9DefaultProbContext;
    uint32_t blockSize;
    bool counted, segmented;
    uint8_t filterLevel;
    uint32_t log2Tiles; /* of the tile writer that writes it */
    bool ownBytes;      /* written here as one tile, without the tile writer */
    uint32_t qIndexSum = 0, blockCount = 0, splitCount = 0, segmentSkipCount = 0;
    ZelVp9SymbolCounts counts;

    uint32_t W_(uint32_t plane) const { return plane ? width / 2 : width; }
    uint32_t H_(uint32_t plane) const { return plane ? height / 2 : height; }

    TexturedKeyFrame_(bool countFirst, uint32_t size, uint32_t w = 192, uint32_t h = 128,
                      bool withSegments = false, uint8_t level = 0, int32_t tileLog2 = -1)
        : width(w), height(h), miCols(w / 8), miRows(h / 8), sbCols((w + 63) / 64), sbRows((h + 63) / 64),
          stride(sbCols * 8), blockSize(size), counted(countFirst), segmented(withSegments),
          filterLevel(level), log2Tiles(uint32_t(std::max(tileLog2, 0))), ownBytes(tileLog2 < 0)
    {
        // The fixed seed gives the same picture for the same size, so the lengths of a counted and
        // an uncounted frame differ because of the probabilities alone.
        std::mt19937 random(17);
        for (uint32_t plane = 0; plane < 3; ++plane)
        {
            source[plane].resize(W_(plane) * H_(plane));
            recon[plane].assign(W_(plane) * H_(plane), 0);
            // A slanted ramp with noise: at most 40 + 159 + 31 = 230 and at least 40, so no sample
            // is clipped.
            for (uint32_t r = 0; r < H_(plane); ++r)
                for (uint32_t c = 0; c < W_(plane); ++c)
                    source[plane][r * W_(plane) + c] =
                        uint8_t(40 + (plane * 50 + r * 3 + c * (plane + 1)) % 160 + random() % 32);
        }
        // The records cover whole superblocks even where the picture ends earlier. Units outside
        // it stay zero and are never coded.
        modeInfo.assign(stride * sbRows * 8, ZelVp9ModeInfo{});
        stores.assign(sbCols * sbRows, ZelVp9EncSbCoefs{});
        cache.assign(modeInfo.size(), ZelVp9EncCtxCache{});
        /* blocks in Z order within each superblock, superblocks in raster order */
        for (uint32_t sbRow = 0; sbRow < sbRows; ++sbRow)
            for (uint32_t sbCol = 0; sbCol < sbCols; ++sbCol)
                ZOrder_(sbCol * 8, sbRow * 8, 8);
        memset(&counts, 0, sizeof(counts));
        // With a tile count given, the object just supplies reconstruction, records and stores,
        // and bytes stays empty; the tile writer under test produces the stream.
        if (!ownBytes)
            return;
        if (counted)
            Walk_(NULL, &counts);
        bytes = AssembleFrame_(Header_(), width, height, &probs, counts,
                               [this](ZelVp9BoolEncoder* e) { Walk_(e, NULL); });
    }

    ZelVp9EncFrameHeader Header_() const
    {
        ZelVp9EncFrameHeader h = KeyHeader_();
        h.base.loopFilterLevel = filterLevel;
        // These modes fix one largest transform for the frame: blocks of 8, 16 and 32 give 1, 2
        // and 3, the same numbers as the sizes themselves. The mixed layout allows up to 32x32,
        // and smaller blocks are limited by their own size.
        h.base.txMode = blockSize ? uint8_t((blockSize == 8 ? 3 : blockSize == 16 ? 4 : 5) - 2) : 3;
        h.base.baseQIdx = kQ;
        h.base.headerSizeInBytes = 0;
        if (segmented)
        {
            /* segment 1 is skipped whole: its blocks are predicted only */
            h.base.segmentationEnabled = 1;
            h.base.segmentationUpdateMap = 1;
            h.base.segmentationUpdateData = 1;
            memset(h.base.segmentationTreeProbs, 128, sizeof(h.base.segmentationTreeProbs));
            // One entry differs from the even 128, so a writer and a reader that disagree about
            // which tree node they are at would drift apart.
            h.base.segmentationTreeProbs[1] = 90;
            h.base.featureEnabled[1][ZEL_VP9_SEG_FEATURE_SKIP] = 1;
        }
        return h;
    }

    /* The mixed layout: a quadrant inside the picture becomes a block by a hash of its place. */
    bool Whole_(uint32_t col, uint32_t row, uint32_t sizeMi) const
    {
        // A block that reaches past the picture's edge is divided until its parts fit or fall
        // outside completely. The sizes used are multiples of 8, so a single unit always fits.
        if (col + sizeMi > miCols || row + sizeMi > miRows)
            return false;
        if (blockSize)
            return sizeMi * 8 == blockSize;
        // At column 8, row 0 a 64x64 block gives 48 % 3 = 0 and stays whole. At the origin the
        // sizes 8, 4 and 2 leave remainders and are divided down to single units.
        return (col * 5 + row * 3 + sizeMi) % 3 == 0 || sizeMi == 1;
    }

    void ZOrder_(uint32_t col, uint32_t row, uint32_t sizeMi)
    {
        // A quadrant fully outside the picture has no symbols in the stream, so nothing is
        // recorded for it.
        if (col >= miCols || row >= miRows)
            return;
        if (Whole_(col, row, sizeMi))
        {
            Encode_(col, row, sizeMi);
            return;
        }
        const uint32_t half = sizeMi / 2;
        for (uint32_t i = 0; i < 4; ++i)
            ZOrder_(col + (i & 1) * half, row + (i >> 1) * half, half);
    }

    void Code_(uint32_t plane, uint32_t x, uint32_t y, uint32_t size, uint8_t mode, bool predictOnly)
    {
        // The nonzero counts of the block's luma and chroma are added up here, as the skip flag
        // depends on all three planes.
        lastNonzero += CodeTransformBlock_(stores.data(), sbCols, source[plane].data(), recon[plane].data(),
                                           W_(plane), plane, x, y, size, mode, predictOnly, kQ,
                                           HaveLeft_(plane, x, sbCols, log2Tiles));
    }

    void Encode_(uint32_t col, uint32_t row, uint32_t sizeMi)
    {
        /* the modes that read no sample above and to the right, so that every transform type is met */
        static const uint8_t kModes[8] = {0, 1, 2, 4, 5, 6, 7, 9};
        // Just single units of the mixed layout are split, where (col * 3 + row) % 4 is 1: the
        // unit at column 0, row 1 is, the one at the origin is not.
        const bool split = blockSize == 0 && sizeMi == 1 && (col * 3 + row) % 4 == 1;
        // A 64x64 block gets four 32x32 luma transforms and one of 32x32 for each chroma plane; an
        // 8x8 block gets 8x8 and 4x4.
        const uint32_t size = sizeMi * 8, txSize = std::min(size, 32u), uvSize = std::min(size / 2, 32u);
        ZelVp9ModeInfo mi = {};
        mi.blockLevel = uint8_t(sizeMi == 8 ? 0 : sizeMi == 4 ? 1 : sizeMi == 2 ? 2 : 3);
        mi.partition = split ? 3 : 0;
        mi.txSize = uint8_t(split ? 0 : txSize == 8 ? 1 : txSize == 16 ? 2 : 3);
        // An undivided block repeats its mode in all four quarters, so neighbours can read the
        // quarter next to them without asking whether the block was split. Entry 3 then speaks for
        // the whole block.
        for (uint32_t j = 0; j < 4; ++j)
            mi.subModes[j] = kModes[(col * 7 + row * 3 + (split ? j * 5 : 0)) % 8];
        mi.uvMode = kModes[(col + row * 5 + 3) % 8];
        mi.qIndex = kQ;
        mi.segmentId = segmented ? uint8_t((col + 2 * row) % 5 == 0 ? 1 : (col + row) % 3) : 0;
        const bool predictOnly = mi.segmentId == 1 && segmented;
        lastNonzero = 0;
        // The four quarters are coded one by one, since each is predicted from the reconstruction
        // of those before it; predicting all four first would use samples that the decoder will
        // not have.
        if (split)
            for (uint32_t j = 0; j < 4; ++j)
                Code_(0, col * 8 + (j & 1) * 4, row * 8 + (j >> 1) * 4, 4, mi.subModes[j], predictOnly);
        else
            for (uint32_t y = 0; y < size; y += txSize)
                for (uint32_t x = 0; x < size; x += txSize)
                    Code_(0, col * 8 + x, row * 8 + y, txSize, mi.subModes[3], predictOnly);
        for (uint32_t plane = 1; plane < 3; ++plane)
            Code_(plane, col * 4, row * 4, std::max(uvSize, 4u), mi.uvMode, predictOnly);
        segmentSkipCount += predictOnly;
        // This has to wait until the last transform is coded. The flag then says that no plane has
        // a coefficient, also for a block whose residual was quantised away and not just for the
        // skipped segment.
        mi.skip = lastNonzero == 0;
        // The record is repeated in each unit of the block, because later blocks derive their
        // contexts from whichever unit touches them.
        for (uint32_t r = 0; r < sizeMi; ++r)
            for (uint32_t c = 0; c < sizeMi; ++c)
                modeInfo[(row + r) * stride + col + c] = mi;
        ++blockCount;
        splitCount += split;
    }
    uint32_t lastNonzero = 0;

    /* The tile counted or written superblock by superblock, as the tile writer does, with its left
       contexts cleared at each superblock row. */
    void Walk_(ZelVp9BoolEncoder* e, ZelVp9SymbolCounts* counts)
    {
        ZelVp9EncoderSLyr s = Layer_(width, height, 0);
        s.frameHeader = Header_();
        s.frameKind = counted ? 1 : 3;
        s.miCols = miCols;
        s.miRows = miRows;
        s.miColsAligned = stride;
        s.modeInfo = modeInfo.data();
        // Just the writing pass records edges for the deblocking filter, so the filter's tables
        // are not set up for counting. The levels must be in place before the first superblock is
        // written.
        if (e && filterLevel)
        {
            EXPECT_NE(
                ZelVp9LoopFilterInfoConstruct(&s.loopFilter, stride, sbRows * 8, ZelAllocatorGetDefault()),
                nullptr);
            ZelVp9LoopFilterFrameInit(&s.frameHeader.base, s.loopFilter.levels);
        }
        const uint32_t sum = WalkTile_(&s, stores.data(), cache.data(), NULL, &probs, e, counts);
        if (e)
            qIndexSum = sum;
        if (e && filterLevel)
        {
            /* the edges the writer recorded deblock the reconstruction as the decoders will */
            ZelPaddedImage picture = {};
            picture.luma = recon[0].data();
            picture.u = recon[1].data();
            picture.v = recon[2].data();
            picture.width = width;
            picture.height = height;
            picture.lumaStride = int32_t(width);
            picture.chromaStride = int32_t(width / 2);
            // Filtering changes recon, so it runs once, after all blocks are coded: intra
            // prediction works on unfiltered samples, whereas the decoders output filtered ones.
            ZelVp9LoopFilterFrame(0, 0, sbCols, sbRows, &s.loopFilter, &picture, width, height);
            ZelVp9LoopFilterInfoDestruct(&s.loopFilter, sbRows * 8, ZelAllocatorGetDefault());
        }
    }
};

/* What vpxdec makes of one frame in an IVF file, as I420; empty when it fails. */
std::vector<uint8_t> Vpxdec_(const std::vector<uint8_t>& frame, uint32_t width, uint32_t height,
                             const std::string& options = "")
{
    // An IVF file starts with 32 bytes: signature, version, header length and codec tag here, then
    // size, time base and frame count below. The one frame follows behind its length in 4 bytes
    // and a timestamp in 8, all little-endian.
    std::vector<uint8_t> ivf = {'D', 'K', 'I', 'F', 0, 0, 32, 0, 'V', 'P', '9', '0'};
    auto le = [&ivf](uint64_t v, uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
            ivf.push_back(uint8_t(v >> (8 * i)));
    };
    le(width, 2), le(height, 2), le(30, 4), le(1, 4), le(1, 4), le(0, 4);
    le(frame.size(), 4), le(0, 8);
    ivf.insert(ivf.end(), frame.begin(), frame.end());
    // mkstemp replaces the six X characters in place, so the name is a writable array and not a
    // constant string.
    char path[] = "/tmp/quilo-vp9-writer-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return {};
    const bool written = write(fd, ivf.data(), ivf.size()) == ssize_t(ivf.size());
    close(fd);
    std::vector<uint8_t> out;
    // A short write or a failing command gives an empty result, which the caller's comparison with
    // the expected picture then reports.
    if (!written || !vp9test::ReadCommand(std::string("vpxdec --i420 ") + options + " -o - " + path + " 2>/dev/null", &out))
        out.clear();
    unlink(path);
    return out;
}

/* An intra frame counts partitions, skips, transform sizes and tokens, nothing of the inter syntax; a
   block of the skipped segment counts no skip, and split 8x8 units no transform size. */
void CheckIntraCounts_(const TexturedKeyFrame_& f)
{
    const ZelVp9SymbolCounts& c = f.counts;
    auto sum = [](const auto& array)
    {
        const uint32_t* first = reinterpret_cast<const uint32_t*>(&array);
        uint64_t total = 0;
        for (size_t i = 0; i < sizeof(array) / sizeof(uint32_t); ++i)
            total += first[i];
        return total;
    };
    // Sums over all contexts are compared with the numbers of blocks coded, so a symbol that is
    // counted twice or left out is caught, while one counted in the wrong context is not.
    EXPECT_EQ(sum(c.skip), f.blockCount - f.segmentSkipCount);
    EXPECT_EQ(sum(c.txTotals), f.blockCount - f.splitCount);
    if (f.blockSize == 0)
        EXPECT_EQ(c.txTotals[0], 0u); /* 4x4 transforms only in split units */
    uint64_t none = 0, split8x8 = 0;
    // Entry 0 of a partition context is the undivided block and entry 3 the split. Splits of
    // larger blocks do not code a block themselves, so splits are added up just for contexts 0 to
    // 3, those of 8x8 units.
    for (uint32_t ctx = 0; ctx < 16; ++ctx)
        none += c.partition[ctx][0];
    for (uint32_t ctx = 0; ctx < 4; ++ctx)
        split8x8 += c.partition[ctx][3];
    EXPECT_EQ(none, f.blockCount - f.splitCount);
    EXPECT_EQ(split8x8, f.splitCount);
    EXPECT_GT(sum(c.coefTokens), 0u);
    // A key frame codes its intra modes with fixed probabilities that are not adapted, so even
    // these count nothing.
    EXPECT_EQ(sum(c.intraMode) + sum(c.uvMode) + sum(c.isInter) + sum(c.interMode) + sum(c.mvJoint) +
                  sum(c.mvSign) + sum(c.mvClass),
              0u);
    for (uint32_t row = 0; row < f.miRows; ++row)
        for (uint32_t col = 0; col < f.miCols; ++col)
            if (f.modeInfo[row * f.stride + col].segmentId == 1 && f.segmented)
                ASSERT_EQ(f.cache[row * f.stride + col].skipContext, 0) << col << " " << row;
}

TEST(ZelVp9EncHeader, TexturedKeyFrameDecodesToTheEncodersReconstruction)
{
    struct Case
    {
        uint32_t size, width, height;
        bool segmented;
        uint8_t filterLevel;
    } cases[] = {
        {8, 192, 128, false, 0},
        {16, 192, 128, false, 0},
        {32, 192, 128, false, 0},
        /* mixed sizes; the last superblocks hold 1, then 5 and 7 units of the picture, so that their
           quadrants split with one bit of either kind or with none */
        {0, 200, 136, false, 0},
        {0, 232, 184, false, 0},
        /* three segments, one of them skipped whole: its blocks write no skip flag */
        {0, 232, 184, true, 0},
        /* deblocked */
        {0, 232, 184, false, 24},
    };
    for (const Case& k : cases)
        for (bool counted : {false, true})
        {
            SCOPED_TRACE("block size " + std::to_string(k.size) + " in " + std::to_string(k.width) + "x" +
                         std::to_string(k.height) + (k.segmented ? ", segmented" : "") +
                         (k.filterLevel ? ", deblocked" : "") + (counted ? ", counted" : ""));
            TexturedKeyFrame_ f(counted, k.size, k.width, k.height, k.segmented, k.filterLevel);
            /* every 8x8 unit of the picture was written once at the frame's q index */
            EXPECT_EQ(f.qIndexSum, TexturedKeyFrame_::kQ * f.miCols * f.miRows);
            if (k.size == 0)
            {
                EXPECT_GT(f.splitCount, 0u);
                EXPECT_GT(f.blockCount, f.splitCount);
                EXPECT_EQ(f.segmentSkipCount > 0, k.segmented);
            }
            const uint32_t width = k.width, height = k.height;
            if (counted)
            {
                /* the counts paid for updates, and the frame came out smaller for them */
                EXPECT_NE(memcmp(f.probs.coef, ZelVp9DefaultProbContext.coef, sizeof(f.probs.coef)), 0);
                // The same frame without counting is built for comparison; the compressed header's
                // updates must save more bits in the tile than they cost.
                EXPECT_LT(
                    f.bytes.size(),
                    TexturedKeyFrame_(false, k.size, width, height, k.segmented, k.filterLevel).bytes.size());
                std::vector<uint8_t> i420;
                for (const std::vector<uint8_t>& plane : f.recon)
                    i420.insert(i420.end(), plane.begin(), plane.end());
                EXPECT_TRUE(Vpxdec_(f.bytes, width, height) == i420);
                CheckIntraCounts_(f);
            }
            BothDecoders_ decoders;
            decoders.Check(f.bytes, f.recon, width, height);
            /* and the reconstruction is the picture, not noise (blocks only predicted excepted) */
            uint64_t error = 0;
            // A decoder match shows just that encoder and decoders agree. The mean luma error
            // below 12 shows that what they agree on resembles the source.
            for (size_t i = 0; i < f.source[0].size(); ++i)
                error += uint32_t(abs(int32_t(f.source[0][i]) - f.recon[0][i]));
            if (!k.segmented)
                EXPECT_LT(error, 12u * f.source[0].size());
        }
}

/* A reconstruction with margins that repeat its edges, as a decoder keeps its references. */
struct PaddedReference_
{
    ZelAlignedAllocator aligned;
    ZelPaddedImage image;
    bool ok;

    PaddedReference_(const std::vector<uint8_t> (&planes)[3], uint32_t width, uint32_t height)
    {
        ZelAlignedAllocatorConstruct(&aligned, 16, ZelAllocatorGetDefault());
        // The destructor looks at ok, so an image that could not be built is not destructed, while
        // the allocator made before it is released either way.
        ok = ZelPaddedImageConstruct(&image, width, height, 96, 48, 0, ZEL_FALSE, 0, &aligned) != NULL;
        if (!ok)
            return;
        uint8_t* destinations[3] = {image.luma, image.u, image.v};
        for (uint32_t plane = 0; plane < 3; ++plane)
        {
            const uint32_t w = plane ? width / 2 : width, h = plane ? height / 2 : height;
            const int32_t stride = plane ? image.chromaStride : image.lumaStride;
            // The image's rows are further apart than the source's because of the margins, hence
            // one copy for each row.
            for (uint32_t r = 0; r < h; ++r)
                memcpy(destinations[plane] + ptrdiff_t(r) * stride, planes[plane].data() + r * w, w);
        }
        // The margins are filled after the planes, as they repeat the outermost samples. Vectors
        // that point past the picture then read what a decoder would.
        ZelPaddedImagePadBorders(&image);
    }
    ~PaddedReference_()
    {
        if (ok)
            ZelPaddedImageDestruct(&image);
        ZelAlignedAllocatorDestruct(&aligned);
    }
    PaddedReference_(const PaddedReference_&) = delete;
    PaddedReference_& operator=(const PaddedReference_&) = delete;
};

/* An inter frame predicted from the previous reconstruction (LAST) over the segments an inter frame of
   the base layer uses: 0 static and skipped (LAST, ZEROMV, nothing coded), 1 LAST, 2 intra, 3 free (is_inter
   coded). Its blocks take every inter mode, the vectors those modes imply from the candidates of the
   coded neighbours and of the previous frame's motion, intra modes of every size group and split 8x8
   units of four 4x4 intra blocks; transforms are 8x8 at most. The source is the reference moved by a few
   samples, with noise.
   Given a reference of another size (refWidth), the frame is instead the upper layer of a key picture:
   every block of segment 0 predicts from GOLDEN, the lower layer's picture, scaled to the frame's size,
   and the frame's size is written out. */
struct InterFrame_
{
    static constexpr uint32_t kQ = 60;
    uint32_t width, height, miCols, miRows, sbCols, sbRows, stride, seed;
    uint8_t filter;
    bool counted;
    uint32_t log2Tiles; /* of the tile writer that writes it */
    bool ownBytes;      /* written here as one tile, without the tile writer */
    uint32_t refWidth, refHeight;
    bool interLayer;
    std::vector<uint8_t> source[3], recon[3];
    std::vector<ZelVp9ModeInfo> modeInfo;
    std::vector<ZelVp9MvInfo> mvs, bestMvs;
    std::vector<uint32_t> interStarts;
    // This is a reference to the caller's records, which must outlive the frame; the second inter
    // frame of a test reads the first one's vectors through it.
    const std::vector<ZelVp9MvInfo>& previous;
    std::vector<ZelVp9EncSbCoefs> stores;
    std::vector<ZelVp9EncCtxCache> cache;
    std::vector<uint8_t> bytes;
    ZelVp9ProbContext probs = ZelVp9DefaultProbContext;
    ZelVp9SymbolCounts counts;
    // The members initialise in the order of declaration, so refWidth and refHeight have to stay
    // above this one, whose constructor uses them.
    PaddedReference_ reference;
    std::vector<uint8_t> work;
    uint32_t blocks = 0, isInterCoded = 0, interModesCoded = 0, newMvs = 0, intraBlocks = 0, splits = 0;
    uint32_t modeUse[4] = {};
    uint32_t qIndexSum = 0, lastNonzero = 0;

    uint32_t W_(uint32_t plane) const { return plane ? width / 2 : width; }
    uint32_t H_(uint32_t plane) const { return plane ? height / 2 : height; }

    InterFrame_(const std::vector<uint8_t> (&referencePlanes)[3], const std::vector<ZelVp9MvInfo>& previousMvs,
                uint32_t w, uint32_t h, uint32_t frameSeed, uint8_t interpFilter, bool countFirst,
                int32_t tileLog2 = -1, uint32_t referenceWidth = 0, uint32_t referenceHeight = 0)
        : width(w), height(h), miCols(w / 8), miRows(h / 8), sbCols((w + 63) / 64), sbRows((h + 63) / 64),
          stride(sbCols * 8), seed(frameSeed), filter(interpFilter), counted(countFirst),
          log2Tiles(uint32_t(std::max(tileLog2, 0))), ownBytes(tileLog2 < 0),
          refWidth(referenceWidth ? referenceWidth : w), refHeight(referenceHeight ? referenceHeight : h),
          interLayer(referenceWidth != 0), previous(previousMvs), reference(referencePlanes, refWidth, refHeight),
          work(ZEL_VP9_WORK_BYTES)
    {
        std::mt19937 random(frameSeed);
        for (uint32_t plane = 0; plane < 3; ++plane)
        {
            const uint32_t pw = W_(plane), ph = H_(plane), dx = plane ? 1 : 3, dy = plane ? 1 : 2;
            const uint32_t rw = plane ? refWidth / 2 : refWidth, rh = plane ? refHeight / 2 : refHeight;
            source[plane].resize(pw * ph);
            recon[plane].assign(pw * ph, 0);
            for (uint32_t r = 0; r < ph; ++r)
                for (uint32_t c = 0; c < pw; ++c)
                {
                    // Scales the moved position to the reference's size and stops at its last row
                    // or column. With equal sizes luma comes from 3 samples to the right and 2
                    // down; with a reference of half the width, column 10 reads (13 * 128) / 256 =
                    // 6.
                    const int32_t moved = referencePlanes[plane][std::min((r + dy) * rh / ph, rh - 1) * rw +
                                                                 std::min((c + dx) * rw / pw, rw - 1)];
                    // Noise from -4 to 4 leaves a residual even where the vector hits the motion
                    // exactly.
                    source[plane][r * pw + c] = uint8_t(std::clamp(moved + int32_t(random() % 9) - 4, 0, 255));
                }
        }
        modeInfo.assign(stride * sbRows * 8, ZelVp9ModeInfo{});
        mvs.assign(modeInfo.size(), ZelVp9MvInfo{});
        bestMvs.assign(modeInfo.size(), ZelVp9MvInfo{});
        stores.assign(sbCols * sbRows, ZelVp9EncSbCoefs{});
        cache.assign(modeInfo.size(), ZelVp9EncCtxCache{});
        for (uint32_t sbRow = 0; sbRow < sbRows; ++sbRow)
            for (uint32_t sbCol = 0; sbCol < sbCols; ++sbCol)
                ZOrder_(sbCol * 8, sbRow * 8, 8);
        memset(&counts, 0, sizeof(counts));
        if (!ownBytes)
            return;
        if (counted)
            Walk_(NULL, &counts);
        bytes = AssembleFrame_(
            Header_(), width, height, &probs, counts, [this](ZelVp9BoolEncoder* e) { Walk_(e, NULL); }, interLayer);
    }

    ZelVp9EncFrameHeader Header_() const
    {
        ZelVp9EncFrameHeader h;
        memset(&h, 0, sizeof(h));
        h.base.frameType = 1;
        h.base.showFrame = 1;
        // The frame replaces slot 0, which is also its first reference, so the next inter frame
        // predicts from this one.
        h.base.refreshFrameFlags = 1;
        if (interLayer)
        {
            // The upper layer uses the encoder's own functions for segments and reference slots,
            // so these are tested against real decoders as well. They work on a layer, hence the
            // temporary one whose header is returned.
            ZelVp9EncoderSLyr s = Layer_(width, height, 0);
            s.sIndex = 1;
            s.pictureType = ZEL_VP9_ENC_KEY_PICTURE;
            s.frameHeader = h;
            ZelVp9EncoderSetSegmentation_(&s);
            ZelVp9EncoderSetSLyrReferences_(&s, 1);
            s.frameHeader.base.interpFilter = filter;
            s.frameHeader.base.frameParallelDecodingMode = 1;
            s.frameHeader.base.txMode = 1;
            s.frameHeader.base.baseQIdx = kQ;
            return s.frameHeader;
        }
        h.base.refFrameIdx[1] = 1;
        h.base.refFrameIdx[2] = 2;
        h.base.frameParallelDecodingMode = 1;
        h.base.interpFilter = filter;
        h.base.txMode = 1;
        h.base.baseQIdx = kQ;
        h.base.segmentationEnabled = 1;
        h.base.segmentationUpdateMap = 1;
        h.base.segmentationUpdateData = 1;
        h.base.segmentationAbsOrDeltaUpdate = 1;
        // Entry 0 separates segments 0 to 3 from 4 to 7, entry 1 the pair 0 and 1 from 2 and 3,
        // and entry 3 segment 0 from 1. A probability of 255 can still code the rare branch, at
        // about 8 bits, so segment 3 remains usable.
        const uint8_t tree[7] = {255, 200, 255, 200, 255, 255, 255};
        memcpy(h.base.segmentationTreeProbs, tree, sizeof(tree));
        h.base.featureEnabled[0][ZEL_VP9_SEG_FEATURE_REF_FRAME] = 1;
        h.base.featureData[0][ZEL_VP9_SEG_FEATURE_REF_FRAME] = 1;
        h.base.featureEnabled[0][ZEL_VP9_SEG_FEATURE_SKIP] = 1;
        h.base.featureEnabled[1][ZEL_VP9_SEG_FEATURE_REF_FRAME] = 1;
        h.base.featureData[1][ZEL_VP9_SEG_FEATURE_REF_FRAME] = 1;
        // The reference feature is on while its value stays 0, the number of the intra frame, so
        // blocks of segment 2 are intra without a flag to say so.
        h.base.featureEnabled[2][ZEL_VP9_SEG_FEATURE_REF_FRAME] = 1;
        return h;
    }

    bool Whole_(uint32_t col, uint32_t row, uint32_t sizeMi) const
    {
        if (col + sizeMi > miCols || row + sizeMi > miRows)
            return false;
        // The seed takes part, so two frames of the same size are divided differently and their
        // blocks meet differing neighbours and previous vectors.
        return (col * 3 + row * 5 + sizeMi + seed) % 3 == 0 || sizeMi == 1;
    }

    void ZOrder_(uint32_t col, uint32_t row, uint32_t sizeMi)
    {
        if (col >= miCols || row >= miRows)
            return;
        if (Whole_(col, row, sizeMi))
        {
            Encode_(col, row, sizeMi);
            return;
        }
        const uint32_t half = sizeMi / 2;
        for (uint32_t i = 0; i < 4; ++i)
            ZOrder_(col + (i & 1) * half, row + (i >> 1) * half, half);
    }

    void Code_(uint32_t plane, uint32_t x, uint32_t y, uint32_t size, uint8_t mode, bool predictOnly)
    {
        lastNonzero += CodeTransformBlock_(stores.data(), sbCols, source[plane].data(), recon[plane].data(),
                                           W_(plane), plane, x, y, size, mode, predictOnly, kQ,
                                           HaveLeft_(plane, x, sbCols, log2Tiles));
    }

    void Encode_(uint32_t col, uint32_t row, uint32_t sizeMi)
    {
        static const uint8_t kModes[8] = {0, 1, 2, 4, 5, 6, 7, 9};
        // Of seven hash values three lead to segment 1, two to segment 3 and one each to the
        // static and the intra segment.
        static const uint8_t kSegments[7] = {0, 1, 1, 1, 2, 3, 3};
        static const uint8_t kInterModes[4] = {ZEL_VP9_NEARESTMV, ZEL_VP9_NEARMV, ZEL_VP9_ZEROMV, ZEL_VP9_NEWMV};
        const uint32_t hash = col * 7 + row * 13 + sizeMi * 3 + seed;
        const bool split = !interLayer && sizeMi == 1 && hash % 5 == 1;
        // Split units are intra here, so they may not fall into segments 0 and 1, whose reference
        // is fixed to an inter frame; the hash's parity picks segment 2 or 3.
        const uint8_t segment = interLayer ? 0 : split ? uint8_t(hash % 2 ? 2 : 3) : kSegments[hash % 7];
        const bool isInter = segment < 2 || (segment == 3 && !split && (hash / 7) % 3 != 0);
        const int8_t referenceFrame = interLayer ? 2 : 1;
        const uint32_t size = sizeMi * 8, log2 = sizeMi == 8 ? 6 : sizeMi == 4 ? 5 : sizeMi == 2 ? 4 : 3;
        const uint32_t at = row * stride + col;
        const ZelVp9EncFrameHeader header = Header_();
        ZelVp9ModeInfo mi = {};
        mi.blockLevel = uint8_t(6 - log2);
        mi.partition = split ? 3 : 0;
        mi.txSize = split ? 0 : 1;
        mi.qIndex = kQ;
        mi.segmentId = segment;
        mi.interpFilter = filter;
        ZelVp9MvInfo mv = {};
        ZelVp9Mv best = {};
        if (isInter)
        {
            const int8_t references[2] = {referenceFrame, 0};
            ZelVp9Mv nearest[2], nearMv[2], bests[2];
            uint8_t contexts[2] = {};
            const uint32_t tile = TileOf_(col, sbCols, log2Tiles);
            // Candidates to the left end at the tile's start and those to the right at its end, as
            // a decoder working on this tile cannot see the others. In a tile from unit 64 on, a
            // block at column 65 has one unit to its left.
            const uint32_t tileStart = TileStart_(tile, sbCols, log2Tiles, miCols),
                           tileEnd = TileStart_(tile + 1, sbCols, log2Tiles, miCols);
            // The search reads the records of blocks coded before this one and the previous
            // frame's vectors at the same place. The block's own records are stored at the end of
            // this method, after the search, and blocks must come in coding order.
            ZelVp9FindBestRefMvs(&header.base, &modeInfo[at], &mvs[at], &previous[at], int32_t(stride), references,
                                 col, row, log2, log2, tileEnd, miRows, std::min(row, 3u),
                                 std::min(col - tileStart, 3u), nearest, nearMv, bests, contexts, miCols);
            best = bests[0];
            const uint8_t mode =
                segment == 0 && !interLayer ? uint8_t(ZEL_VP9_ZEROMV) : kInterModes[(hash / 5) % 4];
            // New vectors lie around 24 and 16 in eighths of a sample, the 3 and 2 samples by
            // which the source is moved. They are even because the frame does not allow the
            // highest vector precision.
            const ZelVp9Mv vector = mode == ZEL_VP9_NEARESTMV ? nearest[0]
                                    : mode == ZEL_VP9_NEARMV  ? nearMv[0]
                                    : mode == ZEL_VP9_ZEROMV  ? ZelVp9Mv{0, 0}
                                                              : ZelVp9Mv{int16_t(20 + 2 * ((hash >> 2) % 5)),
                                                                         int16_t(14 + 2 * ((hash >> 4) % 3))};
            mv.refFrame[0] = referenceFrame;
            for (auto& quarter : mv.mv)
                quarter[0] = vector;
            memset(mi.subModes, mode, sizeof(mi.subModes));
            ++modeUse[mode - ZEL_VP9_NEARESTMV];
            // A skipped segment implies ZEROMV, so its mode is never written; the upper layer's
            // segment 0 has no such feature and codes it.
            interModesCoded += segment != 0 || interLayer;
            newMvs += mode == ZEL_VP9_NEWMV;
            // All three reference names lead to the same picture, so the reference number of the
            // block affects the syntax but not the samples.
            ZelPaddedImage* references3[3] = {&reference.image, &reference.image, &reference.image};
            const ZelVp9InterPredParams params = {recon[0].data() + row * 8 * width + col * 8,
                                                  recon[1].data() + row * 4 * (width / 2) + col * 4,
                                                  recon[2].data() + row * 4 * (width / 2) + col * 4,
                                                  int32_t(width),
                                                  int32_t(width / 2),
                                                  size,
                                                  size,
                                                  width,
                                                  height,
                                                  0,
                                                  work.data(),
                                                  ZEL_VP9_WORK_STRIDE,
                                                  int32_t(col * 8),
                                                  int32_t(row * 8),
                                                  references3,
                                                  &header.base,
                                                  &mv,
                                                  &mi};
            // The prediction goes straight into the reconstruction, where the residual coding
            // below expects to find it.
            EXPECT_EQ(ZelVp9BuildInterPredictors(params), 0);
        }
        else
        {
            for (uint32_t j = 0; j < 4; ++j)
                mi.subModes[j] = kModes[(col * 7 + row * 3 + (split ? j * 5 : 0)) % 8];
            mi.uvMode = kModes[(col + row * 5 + 3) % 8];
            ++intraBlocks;
        }
        // In the other segments the reference feature settles inter or intra, so the flag is coded
        // for segment 3 alone.
        isInterCoded += segment == 3;
        const bool predictOnly = segment == 0 && !interLayer;
        lastNonzero = 0;
        if (split)
            for (uint32_t j = 0; j < 4; ++j)
                Code_(0, col * 8 + (j & 1) * 4, row * 8 + (j >> 1) * 4, 4, mi.subModes[j], predictOnly);
        else
            for (uint32_t y = 0; y < size; y += 8)
                for (uint32_t x = 0; x < size; x += 8)
                    Code_(0, col * 8 + x, row * 8 + y, 8, mi.subModes[3], predictOnly);
        const uint32_t uvSize = split ? 4 : size / 2, uvTx = std::min(uvSize, 8u);
        for (uint32_t plane = 1; plane < 3; ++plane)
            for (uint32_t y = 0; y < uvSize; y += uvTx)
                for (uint32_t x = 0; x < uvSize; x += uvTx)
                    Code_(plane, col * 4 + x, row * 4 + y, uvTx, isInter ? mi.subModes[3] : mi.uvMode,
                          predictOnly);
        mi.skip = lastNonzero == 0;
        // Mode and vector records are repeated together, since the candidate search of later
        // blocks reads both from the same unit. Intra blocks store a zero record, which offers no
        // vector.
        for (uint32_t r = 0; r < sizeMi; ++r)
            for (uint32_t c = 0; c < sizeMi; ++c)
            {
                modeInfo[at + r * stride + c] = mi;
                mvs[at + r * stride + c] = mv;
            }
        // Kept at the block's first unit alone, as interStarts lists just these places for the
        // comparison with the cache.
        bestMvs[at].mv[0][0] = best;
        if (isInter)
            interStarts.push_back(at);
        ++blocks;
        splits += split;
    }

    void Walk_(ZelVp9BoolEncoder* e, ZelVp9SymbolCounts* c)
    {
        ZelVp9EncoderSLyr s = Layer_(width, height, 0);
        s.frameHeader = Header_();
        s.frameKind = counted ? 1 : 3;
        s.miCols = miCols;
        s.miRows = miRows;
        s.miColsAligned = stride;
        s.modeInfo = modeInfo.data();
        s.mvs[0] = mvs.data();
        const uint32_t sum = WalkTile_(&s, stores.data(), cache.data(), previous.data(), &probs, e, c);
        if (e)
            qIndexSum = sum;
    }
};

template <class Array>
uint64_t Sum_(const Array& array)
{
    const uint32_t* first = reinterpret_cast<const uint32_t*>(&array);
    uint64_t total = 0;
    for (size_t i = 0; i < sizeof(array) / sizeof(uint32_t); ++i)
        total += first[i];
    return total;
}

/* An inter frame counts is_inter only where the segment leaves it open, an inter mode for every inter
   block outside the skipped segment, a vector for every NEWMV block, intra modes by size group, and no
   reference; its cache keeps the best candidate of every inter block. */
void CheckInterCounts_(const InterFrame_& f)
{
    const ZelVp9SymbolCounts& c = f.counts;
    EXPECT_EQ(Sum_(c.isInter), f.isInterCoded);
    EXPECT_EQ(Sum_(c.interMode), f.interModesCoded);
    EXPECT_EQ(Sum_(c.mvJoint), f.newMvs);
    // An undivided intra block counts one luma mode and a split unit four, hence three more for
    // each split.
    EXPECT_EQ(Sum_(c.intraMode), f.intraBlocks + 3 * f.splits);
    EXPECT_EQ(Sum_(c.singleRef) + Sum_(c.compRef) + Sum_(c.compInter) + Sum_(c.interpFilter), 0u);
    for (uint32_t at : f.interStarts)
    {
        ASSERT_EQ(f.cache[at].bestMv.x, f.bestMvs[at].mv[0][0].x) << at;
        ASSERT_EQ(f.cache[at].bestMv.y, f.bestMvs[at].mv[0][0].y) << at;
        // These blocks belong to the skipped segment and code no skip flag, so their cached
        // context has to be zero like that of intra frames.
        if (f.modeInfo[at].segmentId == 0)
            ASSERT_EQ(f.cache[at].skipContext, 0) << at;
    }
}

TEST(ZelVp9EncHeader, InterFramesDecodeToTheEncodersReconstruction)
{
    struct Case
    {
        uint32_t width, height;
        uint8_t filter; /* 1 regular, 3 bilinear, as the temporal layers use them */
    } cases[] = {{232, 184, 1}, {200, 136, 3}};
    for (const Case& k : cases)
        for (bool counted : {false, true})
        {
            SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height) + " filter " +
                         std::to_string(k.filter) + (counted ? ", counted" : ""));
            TexturedKeyFrame_ key(true, 0, k.width, k.height);
            // One pair of decoders takes all three frames, so each inter frame is predicted from
            // what the decoders themselves rebuilt.
            BothDecoders_ decoders;
            decoders.Check(key.bytes, key.recon, k.width, k.height);
            /* a key frame leaves intra motion records: no candidate comes from them */
            const std::vector<ZelVp9MvInfo> keyMvs(key.modeInfo.size(), ZelVp9MvInfo{});
            InterFrame_ first(key.recon, keyMvs, k.width, k.height, 1, k.filter, counted);
            decoders.Check(first.bytes, first.recon, k.width, k.height);
            /* the second frame's candidates include the first frame's vectors */
            InterFrame_ second(first.recon, first.mvs, k.width, k.height, 2, k.filter, counted);
            decoders.Check(second.bytes, second.recon, k.width, k.height);
            for (const InterFrame_* f : {&first, &second})
            {
                // Without this a change of the hash could drop a mode from the layout, and the
                // test would pass without covering it.
                for (uint32_t mode = 0; mode < 4; ++mode)
                    EXPECT_GT(f->modeUse[mode], 0u) << mode;
                EXPECT_GT(f->splits, 0u);
                EXPECT_GT(f->intraBlocks, f->splits);
                EXPECT_EQ(f->qIndexSum, InterFrame_::kQ * f->miCols * f->miRows);
                uint64_t error = 0;
                for (size_t i = 0; i < f->source[0].size(); ++i)
                    error += uint32_t(abs(int32_t(f->source[0][i]) - f->recon[0][i]));
                EXPECT_LT(error, 12u * f->source[0].size());
                if (counted)
                {
                    CheckInterCounts_(*f);
                    // Not every table has to move, but with this many symbols at least one of the
                    // inter modes, vector joints and is_inter probabilities should pay for an
                    // update.
                    EXPECT_NE(memcmp(f->probs.interMode, ZelVp9DefaultProbContext.interMode,
                                     sizeof(f->probs.interMode)) != 0 ||
                                  memcmp(&f->probs.mvJoint, &ZelVp9DefaultProbContext.mvJoint,
                                         sizeof(f->probs.mvJoint)) != 0 ||
                                  memcmp(f->probs.isInter, ZelVp9DefaultProbContext.isInter,
                                         sizeof(f->probs.isInter)) != 0,
                              false);
                }
            }
        }
}

/* The part of an encoder the tile phases use: its lock and completion barrier, up to four tile slots
   with private buffers of privateBytes, and a pool of threads - 1 workers. */
struct TileRig_
{
    std::unique_ptr<ZelVp9Encoder> e{new ZelVp9Encoder()};
    std::vector<ZelVp9EncTileJob> jobs{4};
    std::vector<ZelVp9EncTile> tiles{4};
    ZelThreadPool pool;
    bool hasPool;

    TileRig_(uint32_t threads, size_t privateBytes)
    {
        // The encoder is never constructed as a whole: it is zeroed, and just the parts that the
        // tile phases touch are filled in below.
        memset(static_cast<void*>(e.get()), 0, sizeof(ZelVp9Encoder));
        e->allocator = ZelAllocatorGetDefault();
        ZelMutexConstruct(&e->threadLock);
        ZelSemaphoreConstruct(&e->barrier[0], 0);
        for (uint32_t k = 0; k < 4; ++k)
        {
            memset(&tiles[k], 0, sizeof(tiles[k]));
            memset(&jobs[k], 0, sizeof(jobs[k]));
            jobs[k].tileIndex = k;
            e->tileJobs[k] = &jobs[k];
            e->tileWriters[k] = &tiles[k];
            // Tiles 1 to 3 receive a buffer of their own, so that they can be written at the same
            // time; tile 0 is given none.
            if (k > 0)
            {
                tiles[k].buffer = static_cast<uint8_t*>(ZelAllocatorAllocate(e->allocator, privateBytes));
                tiles[k].capacity = privateBytes;
            }
        }
        // The calling thread takes part in the work, hence one worker less than threads. With a
        // single thread there is no pool, and the encoder sees a null pointer.
        hasPool = threads > 1 && ZelThreadPoolConstruct(&pool, "VP9 encoder thread", ZelThreadGetNormalPriority(), 0,
                                                        threads - 1, 256, e->allocator) != NULL;
        e->threadPool = hasPool ? &pool : NULL;
    }
    ~TileRig_()
    {
        // The pool goes first, so that no worker is left that could touch the buffers, the barrier
        // or the lock released after it.
        if (hasPool)
            ZelThreadPoolDestruct(&pool);
        for (uint32_t k = 1; k < 4; ++k)
            ZelAllocatorDeallocate(e->allocator, tiles[k].buffer, tiles[k].capacity);
        ZelSemaphoreDestruct(&e->barrier[0]);
        ZelMutexDestruct(&e->threadLock);
    }
    TileRig_(const TileRig_&) = delete;
    TileRig_& operator=(const TileRig_&) = delete;

    void ResizePrivate(uint32_t k, size_t bytes)
    {
        // The old content is lost. Pointer and capacity have to change together because freeing
        // passes the capacity back to the allocator. Tile 0 has no buffer, so k starts at 1.
        ZelAllocatorDeallocate(e->allocator, tiles[k].buffer, tiles[k].capacity);
        tiles[k].buffer = static_cast<uint8_t*>(ZelAllocatorAllocate(e->allocator, bytes));
        tiles[k].capacity = bytes;
    }

    /* One layer frame's tiles into a buffer of exactly capacity bytes; out receives its valid bytes. */
    ZelVp9CodecResult Write(const ZelVp9EncFrameHeader& header, uint32_t width, uint32_t height, uint32_t log2Tiles,
                            uint8_t frameKind, std::vector<ZelVp9ModeInfo>& modeInfo, std::vector<ZelVp9MvInfo>* mvs,
                            const std::vector<ZelVp9MvInfo>* previous, std::vector<ZelVp9EncSbCoefs>& stores,
                            std::vector<ZelVp9EncCtxCache>& cache, uint32_t capacity, std::vector<uint8_t>* out)
    {
        ZelVp9EncoderSLyr s = Layer_(width, height, log2Tiles);
        s.frameHeader = header;
        s.frameKind = frameKind;
        s.miCols = width / 8;
        s.miRows = height / 8;
        s.sbCols = (width + 63) / 64;
        s.sbRows = (height + 63) / 64;
        s.miColsAligned = s.sbCols * 8;
        s.modeInfo = modeInfo.data();
        s.mvs[0] = mvs ? mvs->data() : NULL;
        const uint32_t n = s.miColsAligned;
        std::vector<uint8_t> above[5] = {std::vector<uint8_t>(n), std::vector<uint8_t>(n),
                                         std::vector<uint8_t>(2 * n + 8), std::vector<uint8_t>(n + 4),
                                         std::vector<uint8_t>(n + 4)};
        for (uint32_t k = 0; k < 5; ++k)
        {
            memset(above[k].data(), 0xEE, above[k].size()); /* the phases clear them */
            s.aboveCtx[k] = above[k].data();
            s.aboveCtxBytes[k] = uint32_t(above[k].size());
        }
        // Each frame starts from the default probabilities, whatever the previous call's updates
        // left there, which makes two calls with the same input comparable.
        e->probabilities = ZelVp9DefaultProbContext;
        // Setting up divides the columns among the tile slots and hands them the stores and the
        // cache, so it has to come before counting and writing.
        ZelVp9EncoderSetUpTiles_(e.get(), &s, previous ? previous->data() : NULL, stores.data(), cache.data());
        ZelDataBuffer output;
        EXPECT_NE(ZelDataBufferConstruct(&output, capacity, ZelAllocatorGetDefault()), nullptr);
        const ZelVp9CodecResult result = ZelVp9EncoderCountAndWriteTiles_(e.get(), &s, &output);
        out->assign(output.data, output.data + output.size);
        qIndexSum = 0;
        // Adds up the tiles in use; slots beyond them may still hold the sum of an earlier frame.
        for (uint32_t k = 0; k < (1u << log2Tiles); ++k)
            qIndexSum += tiles[k].qIndexSum;
        ZelDataBufferDestruct(&output);
        return result;
    }
    uint32_t qIndexSum = 0;
};

/* The tiles of a frame after its headers: every tile but the last preceded by its size, the sizes
   adding up to the frame. */
void CheckTileSizes_(const std::vector<uint8_t>& bytes, uint32_t tiles, uint32_t width, uint32_t height)
{
    Read_ r = ReadUncompressed_(bytes, width, height);
    ASSERT_EQ(r.result, 0u);
    // The first tile starts behind both headers: the uncompressed one ends where the reader
    // stopped, and the size found in it gives the length of the compressed one.
    size_t at = r.endByte + r.header.headerSizeInBytes;
    for (uint32_t k = 0; k + 1 < tiles; ++k)
    {
        ASSERT_LE(at + 4, bytes.size());
        // Tile sizes are four bytes with the highest first. The last tile has no size and takes
        // the rest of the frame, so four tiles mean three such fields.
        const uint32_t size = uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
                              uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
        ASSERT_GT(size, 0u);
        at += 4 + size;
    }
    // Strictly below, because the last tile must have at least one byte left.
    EXPECT_LT(at, bytes.size());
}

TEST(ZelVp9EncTiles, KeyAndInterFramesInTileColumnsDecode)
{
    /* 16 superblocks wide: up to 4 tile columns */
    const uint32_t width = 1024, height = 80;
    for (uint32_t log2Tiles : {0u, 1u, 2u})
        for (uint32_t threads : {1u, 4u})
            for (bool counted : {false, true})
            {
                SCOPED_TRACE(std::to_string(1u << log2Tiles) + " tiles, " + std::to_string(threads) + " threads" +
                             (counted ? ", counted" : ""));
                TileRig_ rig(threads, 1 << 16);
                BothDecoders_ decoders;
                // The tile count is passed on although the writer is outside, because intra
                // prediction may not look across a tile's left edge and the reconstruction would
                // otherwise differ from the decoders'.
                TexturedKeyFrame_ key(counted, 0, width, height, false, 0, int32_t(log2Tiles));
                std::vector<uint8_t> bytes;
                ASSERT_EQ(rig.Write(key.Header_(), width, height, log2Tiles, counted ? 1 : 3, key.modeInfo, NULL, NULL,
                                    key.stores, key.cache, 1 << 18, &bytes),
                          0u);
                EXPECT_EQ(rig.qIndexSum, TexturedKeyFrame_::kQ * key.miCols * key.miRows);
                CheckTileSizes_(bytes, 1u << log2Tiles, width, height);
                decoders.Check(bytes, key.recon, width, height);
                /* the counts of every tile reached the frame's, and the header's updates came from them */
                EXPECT_EQ(Sum_(rig.e->frameCounts.skip) > 0, counted);
                // The probabilities move away from their defaults just when the frame is counted,
                // as otherwise the header writes no updates.
                EXPECT_EQ(memcmp(&rig.e->probabilities, &ZelVp9DefaultProbContext, sizeof(ZelVp9ProbContext)) != 0,
                          counted);
                const std::vector<ZelVp9MvInfo> keyMvs(key.modeInfo.size(), ZelVp9MvInfo{});
                InterFrame_ first(key.recon, keyMvs, width, height, 1, 1, counted, int32_t(log2Tiles));
                std::vector<uint8_t> again;
                // The same frame is written twice with one rig, so neither the threads' timing nor
                // anything left in the slots by the first run may show in the bytes.
                for (std::vector<uint8_t>* out : {&bytes, &again})
                    ASSERT_EQ(rig.Write(first.Header_(), width, height, log2Tiles, counted ? 1 : 3, first.modeInfo,
                                        &first.mvs, &keyMvs, first.stores, first.cache, 1 << 18, out),
                              0u);
                /* threads change nothing of the bytes */
                EXPECT_TRUE(bytes == again);
                CheckTileSizes_(bytes, 1u << log2Tiles, width, height);
                decoders.Check(bytes, first.recon, width, height);
            }
}

TEST(ZelVp9EncTiles, BuffersTooSmall)
{
    const uint32_t width = 1024, height = 80;
    TexturedKeyFrame_ key(false, 0, width, height, false, 0, 2);
    std::vector<uint8_t> bytes;
    {
        /* the output: a few bytes, then less than the frame; nothing is written past it (the sanitizer
           watches the buffer's end) */
        TileRig_ rig(4, 1 << 16);
        // A buffer of 3 bytes cannot hold the uncompressed header, one of 40 gives out before the
        // tiles are complete, and 3000 is still less than the whole frame.
        for (uint32_t capacity : {3u, 40u, 3000u})
        {
            EXPECT_EQ(rig.Write(key.Header_(), width, height, 2, 3, key.modeInfo, NULL, NULL, key.stores, key.cache,
                                capacity, &bytes),
                      ZEL_VP9_RESULT_BUFFER_TOO_SMALL)
                << capacity;
            EXPECT_TRUE(bytes.empty());
        }
    }
    {
        /* tile 2's private buffer: 31, doubled for the next frame, which then fits */
        TileRig_ rig(4, 1 << 16);
        rig.ResizePrivate(2, 1500);
        EXPECT_EQ(rig.Write(key.Header_(), width, height, 2, 3, key.modeInfo, NULL, NULL, key.stores, key.cache,
                            1 << 18, &bytes),
                  ZEL_VP9_RESULT_NO_IMAGE_TO_OUTPUT);
        EXPECT_TRUE(bytes.empty());
        // The failed tile's buffer has grown from 1500 to 3000 while its neighbours keep theirs,
        // so growth is decided for each tile alone.
        EXPECT_EQ(rig.tiles[2].capacity, 3000u);
        EXPECT_EQ(rig.tiles[1].capacity, size_t(1) << 16);
        ZelVp9CodecResult result = ZEL_VP9_RESULT_NO_IMAGE_TO_OUTPUT;
        // One doubling may not be enough, so the frame is tried again up to eight times; the loop
        // ends as soon as the result is anything other than a tile that did not fit.
        for (uint32_t attempt = 0; attempt < 8 && result == ZEL_VP9_RESULT_NO_IMAGE_TO_OUTPUT; ++attempt)
            result = rig.Write(key.Header_(), width, height, 2, 3, key.modeInfo, NULL, NULL, key.stores, key.cache,
                               1 << 18, &bytes);
        EXPECT_EQ(result, 0u);
        BothDecoders_ decoders;
        decoders.Check(bytes, key.recon, width, height);
    }
}

/* The slots and refresh flags of every layer frame of the three-layer pattern, written into an inter
   frame's header and read back. */
TEST(ZelVp9EncLayerFrame, ReferenceSlotsAndRefreshFlags)
{
    // Slots 0 to 2 hold the spatial layers of temporal layer 0, slots 3 to 5 those of layer 1, and
    // slots 6 and 7 the lower two of layer 2. The top frame of layer 2 refreshes nothing. S1 TL1,
    // for instance, predicts from slot 1, its own older frame, and slot 3, the layer below in the
    // same picture, and refreshes slot 4, flag 0x10.
    struct Case
    {
        uint32_t s, tl, nextPhase;
        bool key;
        uint8_t sceneLevel;
        uint8_t last, golden, refresh;
    } cases[] = {
        {0, 0, 1, false, 1, 0, 0, 0x01}, {0, 1, 3, false, 1, 0, 0, 0x08},  {0, 2, 2, false, 1, 0, 0, 0x40},
        {0, 2, 0, false, 1, 3, 0, 0x40}, {1, 0, 1, false, 1, 1, 0, 0x02},  {1, 1, 3, false, 1, 1, 3, 0x10},
        {1, 2, 0, false, 1, 4, 6, 0x80}, {1, 2, 2, false, 1, 1, 6, 0x80},  {1, 0, 1, true, 1, 0, 0, 0x02},
        {2, 0, 1, false, 1, 2, 1, 0x04}, {2, 1, 3, false, 1, 2, 4, 0x20},  {2, 2, 2, false, 1, 2, 7, 0x00},
        {2, 2, 0, false, 1, 5, 7, 0x00}, {2, 0, 1, true, 1, 1, 1, 0x04},   {1, 1, 3, false, 0, 1, 1, 0x10},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE("S" + std::to_string(k.s) + " TL" + std::to_string(k.tl) + " next " +
                     std::to_string(k.nextPhase) + (k.key ? " key" : "") + " scene " + std::to_string(k.sceneLevel));
        ZelVp9EncoderSLyr s = Layer_(320, 192, 0);
        s.sIndex = k.s;
        s.temporalLayer = k.tl;
        s.pictureType = k.key ? ZEL_VP9_ENC_KEY_PICTURE : 0;
        s.sceneChangeLevel = k.sceneLevel;
        s.frameHeader = KeyHeader_();
        // References are written for inter frames alone, so the key header is turned into one
        // before the slots are chosen.
        s.frameHeader.base.frameType = 1;
        s.frameHeader.base.intra = 0;
        ZelVp9EncoderSetSLyrReferences_(&s, k.nextPhase);
        EXPECT_EQ(s.temporalRefIndex, 1);
        EXPECT_EQ(s.interLayerRefIndex, k.s > 0 ? 2 : 0);
        Buffer_ out(256);
        ASSERT_EQ(ZelVp9EncWriteUncompressedHeader_(&s.frameHeader, &s, &out.bs, ZEL_FALSE), 0u);
        Read_ r = ReadUncompressed_(out.Bytes(), 320, 192);
        ASSERT_EQ(r.result, 0u);
        EXPECT_EQ(r.header.refFrameIdx[0], k.last);
        EXPECT_EQ(r.header.refFrameIdx[1], k.golden);
        // The third reference repeats the first, so it adds no picture of its own.
        EXPECT_EQ(r.header.refFrameIdx[2], k.last);
        EXPECT_EQ(r.header.refreshFrameFlags, k.refresh);
    }
}

TEST(ZelVp9EncLayerFrame, SegmentationAndLoopFilterOfAFrame)
{
    // One expected id for each of four block classes and the features of the first three segments.
    // An id of 8 lies outside VP9's range of 0 to 7, so no block can carry it.
    struct Case
    {
        uint32_t s, tl;
        bool key;
        uint8_t sceneLevel;
        uint8_t enabled, ids[4];
        int16_t refs[3]; /* REF_FRAME of segments 0..2, -1 when off */
        uint8_t skip0;
    } cases[] = {
        {0, 0, true, 1, 0, {8, 8, 8, 0}, {-1, -1, -1}, 0},
        {1, 0, true, 1, 1, {8, 8, 0, 8}, {2, -1, -1}, 0}, /* static-and-skipped keeps its id */
        {0, 1, false, 0, 1, {0, 8, 0, 8}, {1, -1, -1}, 1},
        {0, 0, false, 0, 1, {0, 1, 8, 2}, {1, 1, 0}, 1},
        {1, 1, false, 2, 1, {0, 1, 2, 8}, {1, 1, 2}, 1},
    };
    // One layer passes through all the cases, so whatever the setter leaves from one case is there
    // in the next; it has to switch off features as well as turn them on.
    ZelVp9EncoderSLyr s = Layer_(320, 192, 0);
    memset(s.segmentIds, 0, sizeof(s.segmentIds));
    for (const Case& k : cases)
    {
        SCOPED_TRACE("S" + std::to_string(k.s) + " TL" + std::to_string(k.tl) + (k.key ? " key" : ""));
        s.sIndex = k.s;
        s.temporalLayer = k.tl;
        s.pictureType = k.key ? ZEL_VP9_ENC_KEY_PICTURE : 0;
        s.sceneChangeLevel = k.sceneLevel;
        ZelVp9EncoderSetSegmentation_(&s);
        const ZelVp9FrameHeader& h = s.frameHeader.base;
        EXPECT_EQ(h.segmentationEnabled, k.enabled);
        EXPECT_EQ(memcmp(s.segmentIds, k.ids, 4), 0)
            << int(s.segmentIds[0]) << int(s.segmentIds[1]) << int(s.segmentIds[2]) << int(s.segmentIds[3]);
        for (uint32_t segment = 0; segment < 3; ++segment)
        {
            EXPECT_EQ(h.featureEnabled[segment][ZEL_VP9_SEG_FEATURE_REF_FRAME], k.refs[segment] >= 0) << segment;
            // The data of a feature that is off has no meaning and is not compared.
            if (k.refs[segment] >= 0)
                EXPECT_EQ(h.featureData[segment][ZEL_VP9_SEG_FEATURE_REF_FRAME], k.refs[segment]) << segment;
        }
        EXPECT_EQ(h.featureEnabled[0][ZEL_VP9_SEG_FEATURE_SKIP], k.skip0);
        if (k.enabled)
        {
            /* what the header carries reads back */
            s.frameHeader.base.frameType = 1;
            s.frameHeader.base.refreshFrameFlags = 1;
            s.frameHeader.base.headerSizeInBytes = 1;
            Buffer_ out(256);
            ASSERT_EQ(ZelVp9EncWriteUncompressedHeader_(&s.frameHeader, &s, &out.bs, ZEL_FALSE), 0u);
            Read_ r = ReadUncompressed_(out.Bytes(), 320, 192);
            ASSERT_EQ(r.result, 0u);
            EXPECT_EQ(memcmp(r.header.featureEnabled, h.featureEnabled, sizeof(h.featureEnabled)), 0);
            EXPECT_EQ(memcmp(r.header.segmentationTreeProbs, h.segmentationTreeProbs, 7), 0);
        }
    }

    /* the loop filter: a level from the q index, none on an unchanged higher temporal layer, whose
       interpolation filter stays that of the layer's previous frame */
    s.frameHeader.base.baseQIdx = 120;
    // Set to 3 beforehand to show that the function brings the sharpness back to 0.
    s.frameHeader.base.loopFilterSharpness = 3;
    s.sceneChangeLevel = 1;
    s.temporalLayer = 0;
    ZelVp9EncoderSetLoopFilter_(&s);
    EXPECT_EQ(s.frameHeader.base.loopFilterLevel, ZelVp9EncoderLoopFilterLevel_(120));
    EXPECT_GT(s.frameHeader.base.loopFilterLevel, 0);
    EXPECT_EQ(s.frameHeader.base.loopFilterSharpness, 0);
    EXPECT_EQ(s.frameHeader.base.interpFilter, 1);
    // On a higher temporal layer without change the filter function switches deblocking off and
    // does not choose an interpolation filter, so the 1 from the call before must still be there.
    s.temporalLayer = 1;
    s.sceneChangeLevel = 0;
    ZelVp9EncoderSetLoopFilter_(&s);
    EXPECT_EQ(s.frameHeader.base.loopFilterLevel, 0);
    EXPECT_EQ(s.frameHeader.base.interpFilter, 1);
    // With a change on the same layer the choice is made anew and comes out as 3, the bilinear
    // filter.
    s.sceneChangeLevel = 1;
    ZelVp9EncoderSetLoopFilter_(&s);
    EXPECT_EQ(s.frameHeader.base.interpFilter, 3);
    // A coarser quantiser leaves stronger block edges, so the level may not fall as the index
    // rises; it runs from 0 at index 0 to 63, the most that six bits hold.
    for (uint32_t q = 1; q < 256; ++q)
        ASSERT_GE(ZelVp9EncoderLoopFilterLevel_(q), ZelVp9EncoderLoopFilterLevel_(q - 1));
    EXPECT_EQ(ZelVp9EncoderLoopFilterLevel_(0), 0);
    EXPECT_EQ(ZelVp9EncoderLoopFilterLevel_(255), 63);
}

/* Layer frames one after another, then the index that makes them one superframe (sizes in 4 bytes). */
std::vector<uint8_t> Superframe_(std::initializer_list<const std::vector<uint8_t>*> frames)
{
    std::vector<uint8_t> out;
    // The top three bits are the fixed pattern 110, the next two the bytes per size less one, and
    // the last three the number of frames less one. Two frames with 4-byte sizes give 0xD9.
    const uint8_t marker = uint8_t(0xC0 | 3 << 3 | (frames.size() - 1));
    for (const std::vector<uint8_t>* f : frames)
        out.insert(out.end(), f->begin(), f->end());
    // The marker stands at both ends of the index because a decoder finds it from the last byte.
    // For two frames the index has 2 + 2 * 4 = 10 bytes, with the sizes in little-endian order,
    // unlike the tile sizes.
    out.push_back(marker);
    for (const std::vector<uint8_t>* f : frames)
        for (uint32_t i = 0; i < 4; ++i)
            out.push_back(uint8_t(f->size() >> (8 * i)));
    out.push_back(marker);
    return out;
}

std::vector<uint8_t> I420_(const std::vector<uint8_t> (&planes)[3])
{
    // Y, U and V follow each other without padding, the layout that vpxdec writes, so the two can
    // be compared as whole vectors.
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t>& plane : planes)
        out.insert(out.end(), plane.begin(), plane.end());
    return out;
}

/* A key picture of two spatial layers: the base layer's key frame and the upper layer predicted from it
   at twice its size, packed into a superframe. Each layer decodes to the encoder's reconstruction of it
   in libvpx (decoding up to that layer), in vpxdec and in our decoder. */
TEST(ZelVp9EncSvc, KeyPictureOfTwoSpatialLayersInASuperframe)
{
    const uint32_t width = 256, height = 160;
    TexturedKeyFrame_ base(true, 0, width / 2, height / 2);
    // Rounded up to whole superblocks, as the upper frame indexes these records with its aligned
    // stride: 32 by 24 units for 256x160.
    const std::vector<ZelVp9MvInfo> none(size_t((width + 63) / 64 * 8) * ((height + 63) / 64 * 8), ZelVp9MvInfo{});
    for (bool counted : {false, true})
    {
        SCOPED_TRACE(counted ? "counted" : "not counted");
        // The -1 makes the frame write its own bytes as one tile, and the reference size given
        // after it turns it into the upper layer.
        InterFrame_ upper(base.recon, none, width, height, 3, 1, counted, -1, width / 2, height / 2);
        EXPECT_EQ(upper.intraBlocks, 0u);
        for (uint32_t mode = 0; mode < 4; ++mode)
            EXPECT_GT(upper.modeUse[mode], 0u) << mode;
        uint64_t error = 0;
        for (size_t i = 0; i < upper.source[0].size(); ++i)
            error += uint32_t(abs(int32_t(upper.source[0][i]) - upper.recon[0][i]));
        EXPECT_LT(error, 12u * upper.source[0].size());
        const std::vector<uint8_t> superframe = Superframe_({&base.bytes, &upper.bytes});
        for (int layer : {0, 1})
        {
            const std::vector<uint8_t>(&recon)[3] = layer == 0 ? base.recon : upper.recon;
            const uint32_t w = layer == 0 ? width / 2 : width, h = layer == 0 ? height / 2 : height;
            vpx_codec_ctx_t vpx;
            ASSERT_EQ(vpx_codec_dec_init(&vpx, vpx_codec_vp9_dx(), NULL, 0), VPX_CODEC_OK);
            // Each pass decodes the same superframe with a new decoder and stops at the chosen
            // layer: 0 must give the 128x80 picture and 1 the full 256x160.
            ASSERT_EQ(vpx_codec_control(&vpx, VP9_DECODE_SVC_SPATIAL_LAYER, layer), VPX_CODEC_OK);
            ASSERT_EQ(vpx_codec_decode(&vpx, superframe.data(), unsigned(superframe.size()), NULL, 0), VPX_CODEC_OK)
                << vpx_codec_error_detail(&vpx);
            vpx_codec_iter_t iter = NULL;
            const vpx_image_t* image = vpx_codec_get_frame(&vpx, &iter);
            ASSERT_NE(image, nullptr);
            ASSERT_EQ(image->d_w, w);
            for (uint32_t plane = 0; plane < 3; ++plane)
                for (uint32_t r = 0; r < (plane ? h / 2 : h); ++r)
                    for (uint32_t c = 0; c < (plane ? w / 2 : w); ++c)
                        ASSERT_EQ(image->planes[plane][r * image->stride[plane] + c], recon[plane][r * (plane ? w / 2 : w) + c])
                            << layer << " " << plane << " " << r << " " << c;
            vpx_codec_destroy(&vpx);
            EXPECT_TRUE(Vpxdec_(superframe, width, height, "--svc-decode-layer=" + std::to_string(layer)) ==
                        I420_(recon))
                << layer;
        }
        /* our decoder takes each spatial layer's frame in its own call */
        ZelLogInitialize();
        ZelVp9DecCfg cfg;
        ZelVp9DecCfgConstruct(&cfg);
        ZelVp9Decoder decoder;
        ASSERT_NE(ZelVp9DecoderConstruct(&decoder, &cfg, NULL, ZelAllocatorGetDefault()), nullptr);
        for (uint32_t layer : {0u, 1u})
        {
            ZelDataBuffer data = {};
            data.data = const_cast<uint8_t*>(layer == 0 ? base.bytes.data() : upper.bytes.data());
            data.size = uint32_t(layer == 0 ? base.bytes.size() : upper.bytes.size());
            uint32_t layers = 0;
            EXPECT_EQ(ZelVp9DecoderDecode(&decoder, &data, 0, 0, layer, 0, &layers), 0u);
        }
        // Both pictures are compared after both layers were decoded, so decoding the upper layer
        // must leave the lower layer's picture in place.
        for (uint32_t layer : {0u, 1u})
        {
            const std::vector<uint8_t>(&recon)[3] = layer == 0 ? base.recon : upper.recon;
            const uint32_t w = layer == 0 ? width / 2 : width, h = layer == 0 ? height / 2 : height;
            const ZelPaddedImage* picture = ZelVp9DecoderGetCurrentPicture(&decoder, layer);
            ASSERT_NE(picture, nullptr);
            ASSERT_EQ(picture->width, w);
            const uint8_t* planes[3] = {picture->luma, picture->u, picture->v};
            for (uint32_t plane = 0; plane < 3; ++plane)
                for (uint32_t r = 0; r < (plane ? h / 2 : h); ++r)
                    for (uint32_t c = 0; c < (plane ? w / 2 : w); ++c)
                        ASSERT_EQ(planes[plane][ptrdiff_t(r) * (plane ? picture->chromaStride : picture->lumaStride) + c],
                                  recon[plane][r * (plane ? w / 2 : w) + c])
                            << layer << " " << plane << " " << r << " " << c;
        }
        ZelVp9DecoderDestruct(&decoder);
        ZelLogUninitialize();
    }
}

/* A key picture coded by the encoder itself: each superblock split by the variance of its means, each
   block's modes searched and coded, then counted and written. libvpx and our decoder rebuild exactly the
   encoder's reconstruction, which stays close to the picture. */
class ZelVp9EncKeyPicture : public ZelVp9EncoderModuleTest
{
};

TEST_F(ZelVp9EncKeyPicture, SplitSearchedCodedAndWritten)
{
    // A picture of whole superblocks, one whose last superblocks are partly filled, and a small
    // one at a fine quantiser.
    struct Case
    {
        uint32_t width, height, qIndex;
    } cases[] = {{256, 128, 40}, {200, 136, 120}, {72, 48, 4}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height) + " q " + std::to_string(k.qIndex));
        const uint32_t width = k.width, height = k.height, miCols = width / 8, miRows = height / 8;
        const uint32_t sbCols = (width + 63) / 64, sbRows = (height + 63) / 64, stride = sbCols * 8;
        /* smooth areas, a sharp-edged square and noise, so that every block size is met */
        std::mt19937 random(5);
        std::vector<uint8_t> source[3], recon[3];
        for (uint32_t plane = 0; plane < 3; ++plane)
        {
            const uint32_t w = plane ? width / 2 : width, h = plane ? height / 2 : height, shift = plane ? 1 : 0;
            source[plane].resize(w * h);
            recon[plane].assign(w * h, 0);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                {
                    const uint32_t lx = x << shift, ly = y << shift;
                    // Flat up to column 128, then a slow ramp; the square of 230 puts sharp edges
                    // into flat ground, and the noise is confined to the lower right quarter. In
                    // the smallest picture noise and square overlap and can pass 255, hence the
                    // limit below.
                    uint32_t v = 100 + (plane * 20) + (lx >= 128 ? lx / 8 : 0);
                    if (lx >= 40 && lx < 90 && ly >= 20 && ly < 70)
                        v = 230;
                    if (lx >= width / 2 && ly >= height / 2)
                        v += random() % 64;
                    source[plane][y * w + x] = uint8_t(std::min(v, 255u));
                }
        }
        auto picture = [&](std::vector<uint8_t>(&planes)[3])
        {
            ZelPaddedImage image = {};
            image.luma = planes[0].data();
            image.u = planes[1].data();
            image.v = planes[2].data();
            image.width = width;
            image.height = height;
            image.lumaStride = int32_t(width);
            image.chromaStride = int32_t(width / 2);
            return image;
        };
        ZelPaddedImage reconImage = picture(recon);
        // Holds the cost of each of the 10 modes for each pair of above and left mode, 10 * 10 *
        // 10 values; the costs for one pair start at (above * 10 + left) * 10.
        std::vector<uint32_t> kfModeCosts(1000);
        for (uint32_t above = 0; above < 10; ++above)
            for (uint32_t left = 0; left < 10; ++left)
                ZelVp9TreeTokenCosts(&kfModeCosts[(above * 10 + left) * 10], ZelVp9KfYModeProbs[above][left],
                                     ZelVp9IntraModeTree, 0, 0);
        std::vector<ZelVp9ModeInfo> modeInfo(size_t(stride) * sbRows * 8, ZelVp9ModeInfo{});
        std::vector<ZelVp9EncSbCoefs> stores(sbCols * sbRows, ZelVp9EncSbCoefs{});
        std::vector<ZelVp9EncCtxCache> cache(modeInfo.size(), ZelVp9EncCtxCache{});
        ZelVp9EncoderSLyr s = Layer_(width, height, 0);
        s.source = picture(source);
        s.recon = &reconImage;
        s.miCols = miCols;
        s.miRows = miRows;
        s.miColsAligned = stride;
        s.modeInfo = modeInfo.data();
        s.kfModeCosts = kfModeCosts.data();
        s.rdMult = ZelVp9EncRdMultKey;
        s.costMethod = ZEL_VP9_COST_HALF;
        s.frameKind = 1;
        s.frameHeader = KeyHeader_();
        s.frameHeader.base.txMode = 2;
        s.frameHeader.base.baseQIdx = uint8_t(k.qIndex);
        s.frameHeader.base.loopFilterLevel = 0;
        s.frameHeader.base.headerSizeInBytes = 0;
        ZelVp9EncTile tile;
        memset(&tile, 0, sizeof(tile));
        tile.colEnd = uint16_t(miCols);
        tile.rowEnd = uint16_t(miRows);
        tile.coefs = stores.data();
        ZelVp9EncTileJob job;
        memset(&job, 0, sizeof(job));
        job.tile = &tile;
        uint32_t sizes[4] = {}; /* blocks of 32, 16, 8 and 4 */
        for (uint32_t sbRow = 0; sbRow < sbRows; ++sbRow)
            for (uint32_t sbCol = 0; sbCol < sbCols; ++sbCol)
            {
                tile.sbCol = uint16_t(sbCol);
                tile.sbRow = uint16_t(sbRow);
                tile.sbIndex = uint16_t(sbRow * sbCols + sbCol);
                ZelVp9EncSplitMap map;
                // The whole superblock's division is settled from the source before its first
                // block is coded, and the map is then read block by block.
                ZelVp9EncVarianceSplit_(&s, &job, &map, k.qIndex);
                for (uint32_t i = 0; i < 64;)
                {
                    uint32_t dx = 0, dy = 0;
                    for (uint32_t b = 0; b < 3; ++b)
                    {
                        // The bits of i alternate between column and row, lowest first, which
                        // walks the units in Z order. For i = 6, binary 110, dx becomes 2 and dy
                        // 1.
                        dx |= ((i >> (2 * b)) & 1) << b;
                        dy |= ((i >> (2 * b + 1)) & 1) << b;
                    }
                    const uint32_t column = sbCol * 8 + dx, row = sbRow * 8 + dy;
                    const uint32_t depth = map.depth[dy * 8 + dx];
                    // Depth 1 is a 32x32 block, 2 a 16x16 and 3 an 8x8; a block of 64x64 does not
                    // occur in these key pictures.
                    ASSERT_GE(depth, 1u);
                    ASSERT_LE(depth, 3u);
                    if (column < miCols && row < miRows)
                    {
                        ZelVp9ModeInfo* mi = &modeInfo[row * stride + column];
                        *mi = ZelVp9ModeInfo{};
                        mi->blockLevel = uint8_t(depth);
                        // The record is cleared and set up before the search. A value of 2 in the
                        // map divides the 8x8 unit into four 4x4 blocks.
                        mi->partition = depth == 3 && map.sub8x8[dy * 8 + dx] == 2 ? 3 : 0;
                        mi->qIndex = uint8_t(k.qIndex);
                        const uint32_t log2 = 6 - depth;
                        ZelVp9EncIntraCodeKeyBlock_(&s, &job, mi, column, row, log2, log2);
                        // The record is spread over the block's units after the search, when it
                        // holds the chosen modes, and before the next block, which takes its
                        // context from them.
                        ZelVp9CopyBlockInfo(mi, int32_t(stride), log2, log2);
                        ++sizes[mi->partition == 3 ? 3 : depth - 1];
                    }
                    // A block covers 16, 4 or 1 units at depth 1, 2 or 3, so the walk lands on the
                    // first unit of the next one. The step is taken outside the picture as well,
                    // where nothing is coded.
                    i += 64u >> (2 * depth);
                }
            }
        // The 72x48 picture is too small to be sure of a 32x32 block, so that size is not demanded
        // of it.
        for (uint32_t size = 0; size < 4; ++size)
            if (width >= 128 || size > 0)
                EXPECT_GT(sizes[size], 0u) << size;
        ZelVp9SymbolCounts counts;
        memset(&counts, 0, sizeof(counts));
        ZelVp9ProbContext probs = ZelVp9DefaultProbContext;
        s.frameHeader.base.baseQIdx = uint8_t(k.qIndex);
        // The tile is walked twice over the same stores: the first pass counts, and the second,
        // inside AssembleFrame_, writes with the probabilities that the compressed header made
        // from those counts.
        WalkTile_(&s, stores.data(), cache.data(), NULL, &probs, NULL, &counts);
        const std::vector<uint8_t> bytes = AssembleFrame_(s.frameHeader, width, height, &probs, counts,
                                                          [&](ZelVp9BoolEncoder* e)
                                                          { WalkTile_(&s, stores.data(), cache.data(), NULL, &probs, e, NULL); });
        BothDecoders_ decoders;
        decoders.Check(bytes, recon, width, height);
        uint64_t error = 0;
        for (size_t i = 0; i < source[0].size(); ++i)
            error += uint32_t(abs(int32_t(source[0][i]) - recon[0][i]));
        // The mean luma error allowed is below 4 for the two finer quantisers and below 10 at
        // index 120.
        EXPECT_LT(error, (k.qIndex < 100 ? 4u : 10u) * source[0].size());
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
