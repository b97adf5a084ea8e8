/*
 * Tests the VP9 loop filter from the frame header down to the filtered samples.
 * ZelVp9LoopFilterFrameInit turns the header into level words, the block-edge functions combine
 * those with each block's size and transforms into one word per 8x8 unit, and the frame passes
 * read these words to filter a picture through the deblocking slots. The first tests check the
 * words bit by bit. The later ones compare whole pictures, margins included, between threads,
 * kernel forms and ways of splitting the work. The level words must be filled before any block
 * edges are set, because the limits in a unit's word come from them.
 */
#include "codecs/VP9/ZelVp9LoopFilter.h"

#include "codecs/VP9/ZelVp9BlockInfo.h"
#include "codecs/VP9/ZelVp9DeblockKernels.h"
#include "codecs/VP9/tests/ZelVp9KernelTestSupport.h"
#include "codecs/VP9/tests/ZelVp9ToolTestSupport.h"

#include <gtest/gtest.h>

#include <string.h>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Owns a filter info together with the allocator that counts its memory. Tests must check ok
// before they use info.
struct Info_
{
    // Declared before ok because members are initialised in this order, and the initialiser of ok
    // already uses the allocator and info.
    ZelVp9RefusingAllocator allocator;
    ZelVp9LoopFilterInfo info;
    // Kept because the destruct call has to be given the row count again.
    uint32_t rows;
    bool ok;
    Info_(uint32_t columns, uint32_t rowCount)
        : rows(rowCount),
          ok(ZelVp9LoopFilterInfoConstruct(&info, columns, rowCount, &allocator.allocator) != NULL)
    {
    }
    ~Info_()
    {
        // A failed construct is not destructed. The balance is checked in both cases, so a failed
        // construct must have given back its own memory.
        if (ok)
            ZelVp9LoopFilterInfoDestruct(&info, rows, &allocator.allocator);
        EXPECT_EQ(0, allocator.outstanding);
    }
    // A unit's word holds the limit in bits 0-7, the block-edge limit in bits 8-15, the luma flags
    // in bits 16-23 and the chroma flags in bits 24-31. Column and row count 8x8 luma units, not
    // samples.
    uint32_t Word(uint32_t column, uint32_t row) const { return info.words[row * info.wordsPerRow + column]; }
    uint32_t LumaFlags(uint32_t column, uint32_t row) const { return (Word(column, row) >> 16) & 255; }
    uint32_t ChromaFlags(uint32_t column, uint32_t row) const { return Word(column, row) >> 24; }
};

// For the words in levels, not those from Info_::Word: there the top byte is the filter level,
// here in a unit's word it would be the chroma flags.
uint32_t Level_(uint32_t word)
{
    return word >> 24;
}

TEST(ZelVp9LoopFilter, FrameLevels)
{
    ZelVp9FrameHeader header = {};
    header.loopFilterLevel = 40;
    header.loopFilterSharpness = 5;
    // 8 segments of 8 words each. A word's index is segment x 8 + reference x 2 + mode class.
    uint32_t levels[64] = {};
    ZelVp9LoopFilterFrameInit(&header, levels);
    // From low to high byte: limit 4, block-edge limit 88, 40 >> 4 = 2, and the level 40.
    EXPECT_EQ(4u | 88u << 8 | 2u << 16 | 40u << 24, levels[0]) << "limit min(4, 40 >> 2), 2 x 42 + 4";

    struct Case
    {
        const char* name;
        uint32_t level, sharpness;
        bool deltas;
        uint8_t feature;
        int16_t value;
        uint8_t absolute;
        uint32_t index;    /* segment 3's word: reference x 2 + mode class */
        uint32_t expected; /* level */
    } cases[] = {
        {"no deltas", 30, 0, false, 0, 0, 0, 2 * 3 + 1, 30},
        {"intra delta, scale 1", 30, 0, true, 0, 0, 0, 0, 31},
        {"LAST with mode delta", 40, 0, true, 0, 0, 0, 2 * 1 + 1, 42},
        {"ALTREF, scale 2", 40, 0, true, 0, 0, 0, 2 * 3, 38},
        {"absolute segment value", 20, 0, false, 1, 70, 1, 0, 63},
        {"segment delta below 0", 20, 0, false, 1, -50, 0, 2, 0},
        {"segment delta then deltas", 20, 0, true, 1, 12, 0, 2 * 2 + 1, 32},
    };
    // Deltas are scaled by 1 << (level >> 5). Level 30 gives scale 1, so the intra delta of 1
    // makes 31. Level 40 gives scale 2, so a mode delta of 1 makes 42 and a reference delta of -1
    // makes 38. Results are clamped to 0..63: an absolute 70 becomes 63, and 20 - 50 becomes 0. In
    // the last case 20 + 12 = 32, where the reference delta of -2 and the mode delta of +2 cancel
    // out.
    for (const Case& c : cases)
    {
        ZelVp9FrameHeader h = {};
        h.loopFilterLevel = static_cast<uint8_t>(c.level);
        h.loopFilterSharpness = static_cast<uint8_t>(c.sharpness);
        h.loopFilterDeltaEnabled = c.deltas;
        h.loopFilterRefDeltas[0] = 1;
        h.loopFilterRefDeltas[2] = -1;
        h.loopFilterRefDeltas[3] = -1;
        h.loopFilterModeDeltas[1] = 1;
        h.featureEnabled[3][ZEL_VP9_SEG_FEATURE_ALT_LF] = c.feature;
        h.featureData[3][ZEL_VP9_SEG_FEATURE_ALT_LF] = c.value;
        h.segmentationAbsOrDeltaUpdate = c.absolute;
        ZelVp9LoopFilterFrameInit(&h, levels);
        EXPECT_EQ(c.expected, Level_(levels[3 * 8 + c.index])) << c.name;
        // Word 2 is reference 1 with mode class 0, and both of those deltas are zero here. Segment
        // 0 therefore shows the plain level even with deltas on, and a feature of segment 3 that
        // leaked into it would be seen.
        EXPECT_EQ(c.level, Level_(levels[0 * 8 + 2 * 1])) << c.name << ": segment 0 has no feature";
    }
}

TEST(ZelVp9LoopFilter, BlockEdgesFollowTransformsSkipAndFrameEdges)
{
    ZelVp9FrameHeader header = {};
    header.loopFilterLevel = 36;
    Info_ lf(16, 16);
    ASSERT_TRUE(lf.ok);
    ZelVp9LoopFilterFrameInit(&header, lf.info.levels);
    // As the last argument this makes a block count as coded. The skipped case below passes 3 with
    // an inter reference and ZEL_VP9_ZEROMV instead.
    const uint32_t all = 0xffffffffu;
    /* Sizes: bits 4-5 top, 6-7 left; bit 2 internal horizontal, bit 3 internal vertical. */
    auto top = [](uint32_t flags) { return (flags >> 4) & 3; };
    // The two-bit sizes read as 0 for no filter, 1 for the 4-tap, 2 for the 8-wide and 3 for the
    // 16-wide one.
    auto leftEdge = [](uint32_t flags) { return flags >> 6; };

    // After the info come column and row in 8x8 units, the log2 of the block's width and height in
    // samples (3 is 8x8), the frame's size in units, and the luma and chroma transform sizes,
    // where 0 is 4x4 and 3 is 32x32.
    ZelVp9LoopFilterSetBlockEdges(&lf.info, 0, 0, 3, 3, 16, 16, 1, 0, 0, 0, 0, all);
    EXPECT_EQ(0u, top(lf.LumaFlags(0, 0))) << "the frame's top edge";
    EXPECT_EQ(0u, leftEdge(lf.LumaFlags(0, 0))) << "the frame's left edge";
    // With sharpness 0 the limit is the level itself, 36, and the block-edge limit is 2 x (36 + 2)
    // + 36 = 112.
    EXPECT_EQ(36u | 112u << 8, lf.Word(0, 0) & 0xffff) << "limit and block-edge limit of level 36";

    /* A skipped inter block of 32x32 with 8x8 transforms: its own top and left edges only. */
    ZelVp9LoopFilterSetBlockEdges(&lf.info, 4, 4, 5, 5, 16, 16, 1, 0, 0, 1, ZEL_VP9_ZEROMV, 3);
    for (uint32_t r = 4; r < 8; ++r)
        for (uint32_t c = 4; c < 8; ++c)
        {
            EXPECT_EQ(r == 4 ? 2u : 0u, top(lf.LumaFlags(c, r))) << c << "," << r;
            EXPECT_EQ(c == 4 ? 2u : 0u, leftEdge(lf.LumaFlags(c, r))) << c << "," << r;
            // 12 is bits 2 and 3 together, the horizontal and vertical edges inside a unit. They
            // belong to 4x4 transforms, so 8x8 ones leave both clear.
            EXPECT_EQ(0u, lf.LumaFlags(c, r) & 12) << c << "," << r;
        }
    /* Coded: every 8x8 transform edge. */
    ZelVp9LoopFilterSetBlockEdges(&lf.info, 4, 4, 5, 5, 16, 16, 1, 0, 0, 1, ZEL_VP9_NEWMV, all);
    for (uint32_t r = 4; r < 8; ++r)
        for (uint32_t c = 4; c < 8; ++c)
        {
            EXPECT_EQ(2u, top(lf.LumaFlags(c, r))) << c << "," << r;
            EXPECT_EQ(2u, leftEdge(lf.LumaFlags(c, r))) << c << "," << r;
        }
    /* 4x4 transforms at column 4 (32 samples): the 8-wide filter on the left edge, 4-tap inside. */
    ZelVp9LoopFilterSetBlockEdges(&lf.info, 4, 9, 3, 3, 16, 16, 0, 0, 0, 0, 0, all);
    // The size depends on the position too: column 4 gets 2, while the same block at column 5 gets
    // 1, and so does the top edge at row 9.
    EXPECT_EQ(2u, leftEdge(lf.LumaFlags(4, 9)));
    EXPECT_EQ(1u, top(lf.LumaFlags(4, 9)));
    EXPECT_EQ(12u, lf.LumaFlags(4, 9) & 12);
    ZelVp9LoopFilterSetBlockEdges(&lf.info, 5, 9, 3, 3, 16, 16, 0, 0, 0, 0, 0, all);
    EXPECT_EQ(1u, leftEdge(lf.LumaFlags(5, 9)));
    /* 32x32 transforms: the 16-wide filter at their edges only. */
    ZelVp9LoopFilterSetBlockEdges(&lf.info, 8, 8, 6, 6, 16, 16, 3, 2, 0, 0, 0, all);
    // The 64x64 block starts at unit 8 and a 32x32 transform spans 4 units, so transform edges
    // fall on rows 8 and 12 and row 9 has none.
    EXPECT_EQ(3u, top(lf.LumaFlags(9, 8)));
    EXPECT_EQ(0u, top(lf.LumaFlags(9, 9)));
    EXPECT_EQ(3u, top(lf.LumaFlags(9, 12)));
    EXPECT_EQ(3u, leftEdge(lf.ChromaFlags(8, 9)));
    EXPECT_EQ(0u, leftEdge(lf.ChromaFlags(10, 9))) << "chroma 16x16 transforms: every 32 luma samples";
    EXPECT_EQ(3u, leftEdge(lf.ChromaFlags(12, 9)));
}

TEST(ZelVp9LoopFilter, OddFrameEdgesShortenChroma)
{
    ZelVp9FrameHeader header = {};
    header.loopFilterLevel = 20;
    // Room for 8 x 8 units, more than the 5 x 5 frame passed below, so a write past the frame
    // lands in a word that can be checked.
    Info_ lf(8, 8);
    ASSERT_TRUE(lf.ok);
    ZelVp9LoopFilterFrameInit(&header, lf.info.levels);
    /* A 5 x 5 unit frame; a 32x32 block with 4x4 chroma transforms reaches its last row and column. */
    ZelVp9LoopFilterSetBlockEdges(&lf.info, 2, 2, 5, 5, 5, 5, 0, 0, 0, 0, 0, 0xffffffffu);
    EXPECT_EQ(12u, lf.ChromaFlags(2, 2) & 12);
    EXPECT_EQ(0u, lf.ChromaFlags(4, 2) & 12) << "last column: no internal edges";
    EXPECT_EQ(8u, lf.ChromaFlags(2, 4) & 12) << "last row: no internal horizontal edge";
    EXPECT_EQ(0u, lf.Word(5, 2)) << "nothing written beyond the frame";
    // Asks for chroma transforms larger than this block in the frame's corner. Only 4 chroma
    // samples remain there in each direction, and the filter size has to come down from 3 to 2.
    ZelVp9LoopFilterSetBlockEdges(&lf.info, 4, 4, 3, 3, 5, 5, 3, 2, 0, 0, 0, 0xffffffffu);
    EXPECT_EQ(2u, lf.ChromaFlags(4, 4) >> 6) << "16-wide becomes 8-wide";
    EXPECT_EQ(2u, (lf.ChromaFlags(4, 4) >> 4) & 3);
}

/* A picture with words from a mixed partition: 16x16 blocks with every transform size, skipped and
   coded, 64x64 blocks in between; 200 x 136 leaves partial superblocks and odd unit counts. */
struct Scene_
{
    // 200 / 8 = 25 columns and 136 / 8 = 17 rows. The info is made for 32 x 24 units, which is the
    // 4 x 3 superblocks needed to cover them.
    static constexpr uint32_t kWidth = 200, kHeight = 136, kColumns = 25, kRows = 17;
    Info_ lf{32, 24};
    ZelVp9TestPicture source{kWidth, kHeight, 9};

    explicit Scene_(uint32_t level)
    {
        ZelVp9FrameHeader header = {};
        header.loopFilterLevel = static_cast<uint8_t>(level);
        header.loopFilterSharpness = 2;
        header.loopFilterDeltaEnabled = 1;
        // Blocks with reference 1 get a lower level than the others: with level 28 the scale is 1,
        // so they use 25. The picture is thus filtered with more than one strength.
        header.loopFilterRefDeltas[1] = -3;
        ZelVp9LoopFilterFrameInit(&header, lf.info.levels);
        /* Small steps between neighbours, so that the filters' flatness tests pass now and then. */
        ZelPaddedImage& p = source.image;
        // The largest value is 100 + 24 x 3 + 16 x 2 + 3 = 207, so the cast to eight bits does not
        // wrap and make a false hard edge.
        for (uint32_t r = 0; r < kHeight; ++r)
            for (uint32_t c = 0; c < kWidth; ++c)
                p.luma[r * p.lumaStride + c] =
                    static_cast<uint8_t>(100 + (c / 8) * 3 + (r / 8) * 2 + ((r * c) & 3));
        for (uint32_t r = 0; r < kHeight / 2; ++r)
            for (uint32_t c = 0; c < kWidth / 2; ++c)
            {
                p.u[r * p.chromaStride + c] = static_cast<uint8_t>(90 + (c / 4) * 2 + ((r + c) & 1));
                p.v[r * p.chromaStride + c] = static_cast<uint8_t>(160 - (r / 4) * 2 + (c & 3));
            }
        // Steps of 2 units, one 16x16 block each. Superblocks whose row and column add up to 2
        // modulo 3 are set once as a 64x64 block at their first unit, such as column 16, row 0,
        // and their other positions are passed over so that its words stay.
        for (uint32_t r = 0; r < kRows; r += 2)
            for (uint32_t c = 0; c < kColumns; c += 2)
            {
                if ((r / 8 + c / 8) % 3 == 2 && r % 8 == 0 && c % 8 == 0)
                {
                    ZelVp9LoopFilterSetBlockEdges(&lf.info, c, r, 6, 6, kColumns, kRows, 3, 3, 0, 2,
                                                  ZEL_VP9_NEWMV, 0xffffffffu);
                    continue;
                }
                if ((r / 8 + c / 8) % 3 == 2)
                    continue;
                // Cycles through 4x4, 8x8 and 16x16. Chroma uses one size less, but not below 4x4.
                const uint32_t tx = (r + c / 2) % 3;
                const bool skipped = (r * 7 + c) % 5 == 0;
                ZelVp9LoopFilterSetBlockEdges(&lf.info, c, r, 4, 4, kColumns, kRows, tx, tx == 0 ? 0 : tx - 1,
                                              0, skipped ? 1 : (c % 3), skipped ? ZEL_VP9_ZEROMV : 0,
                                              skipped ? 3 : 0xffffffffu);
            }
    }
};

// Copies the margins too: 192 luma rows and 96 rows of each chroma plane beyond the picture's
// height. The sizes come from the source alone, so both pictures must have the same dimensions and
// strides.
void CopyPicture_(ZelPaddedImage* to, const ZelPaddedImage* from)
{
    memcpy(to->lumaBuffer, from->lumaBuffer, size_t(from->lumaStride) * (from->height + 192));
    memcpy(to->uBuffer, from->uBuffer, size_t(from->chromaStride) * (from->height / 2 + 96));
    memcpy(to->vBuffer, from->vBuffer, size_t(from->chromaStride) * (from->height / 2 + 96));
}

// Compares the margins as well, so a filter that writes outside the picture makes the pictures
// differ. As with the copy, both need the same layout.
bool SamePicture_(const ZelPaddedImage* a, const ZelPaddedImage* b)
{
    return memcmp(a->lumaBuffer, b->lumaBuffer, size_t(a->lumaStride) * (a->height + 192)) == 0 &&
           memcmp(a->uBuffer, b->uBuffer, size_t(a->chromaStride) * (a->height / 2 + 96)) == 0 &&
           memcmp(a->vBuffer, b->vBuffer, size_t(a->chromaStride) * (a->height / 2 + 96)) == 0;
}

// Remembers the four deblocking slots when it is made and puts them back when it goes. Create it
// after the module has started, so that it saves selected kernels, and before the first call to
// Use.
struct DeblockForms_
{
    ZelVp9DeblockEdgeKernel* vertical = ZelVp9DeblockVerticalEdge_;
    ZelVp9DeblockEdgeKernel* horizontal = ZelVp9DeblockHorizontalEdge_;
    ZelVp9DeblockDual8Kernel* verticalDual = ZelVp9DeblockVerticalEdgeDual8_;
    ZelVp9DeblockDual8Kernel* horizontalDual = ZelVp9DeblockHorizontalEdgeDual8_;
    ~DeblockForms_() { Use(vertical, horizontal, verticalDual, horizontalDual); }
    static void Use(ZelVp9DeblockEdgeKernel* v, ZelVp9DeblockEdgeKernel* h, ZelVp9DeblockDual8Kernel* vd,
                    ZelVp9DeblockDual8Kernel* hd)
    {
        ZelVp9DeblockVerticalEdge_ = v;
        ZelVp9DeblockHorizontalEdge_ = h;
        ZelVp9DeblockVerticalEdgeDual8_ = vd;
        ZelVp9DeblockHorizontalEdgeDual8_ = hd;
    }
};

// Finds a form by name and falls back to the portable one when the kernel has none of that name.
// It does not ask whether this processor can run the form, so pass a name that has already been
// checked for the machine.
template <typename Kernel>
Kernel* FormNamed_(const ZelVideoKernelForms<Kernel>& forms, const char* form)
{
    for (uint32_t i = 0; i < forms.variantCount; ++i)
        if (strcmp(forms.variants[i].form, form) == 0)
            return forms.variants[i].function;
    return forms.portable;
}

TEST(ZelVp9LoopFilter, LumaAndChromaOnTwoThreadsEqualTheWholePass)
{
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    DeblockForms_ restore;
    Scene_ scene(28);
    ASSERT_TRUE(scene.lf.ok && scene.source.ok);
    // whole takes the picture filtered in one call, split the same work done in parts, and first
    // keeps the result of the first form for comparison with the later ones.
    ZelVp9TestPicture whole(Scene_::kWidth, Scene_::kHeight, 1), split(Scene_::kWidth, Scene_::kHeight, 1),
        first(Scene_::kWidth, Scene_::kHeight, 1);
    ASSERT_TRUE(whole.ok && split.ok && first.ok);
    bool firstDone = false;
    ZelVp9ForEachForm(
        ZelVp9DeblockVerticalEdge_Forms,
        [&](const char* form, ZelVp9DeblockEdgeKernel* vertical)
        {
            // The pairing of forms goes by name, since the loop hands over just the vertical
            // kernel and the other three slots have to be set to match.
            const bool portable = strcmp(form, "C") == 0;
            /* The edge slots' later forms run with the dual slots' SSE4.1 form, as the selection
               would have them. */
            if (portable)
                DeblockForms_::Use(ZelVp9DeblockVerticalEdge_C, ZelVp9DeblockHorizontalEdge_C,
                                   ZelVp9DeblockVerticalEdgeDual8_C, ZelVp9DeblockHorizontalEdgeDual8_C);
            else
                DeblockForms_::Use(vertical, FormNamed_(ZelVp9DeblockHorizontalEdge_Forms, form),
                                   ZelVp9DeblockVerticalEdgeDual8_SSE4_1i,
                                   ZelVp9DeblockHorizontalEdgeDual8_SSE4_1i);
            CopyPicture_(&whole.image, &scene.source.image);
            CopyPicture_(&split.image, &scene.source.image);
            // The four numbers are the first superblock column and row, then the count of columns
            // and rows: here all 4 x 3.
            ZelVp9LoopFilterFrame(0, 0, 4, 3, &scene.lf.info, &whole.image, Scene_::kWidth, Scene_::kHeight);
            // Without this the comparisons below would also pass for a filter that changes
            // nothing.
            EXPECT_FALSE(SamePicture_(&whole.image, &scene.source.image)) << form;
            // Both threads read the same words and slots but write to different planes of the same
            // picture. The result can match the whole pass only if neither half depends on the
            // other's samples.
            std::thread chroma(
                [&] {
                    ZelVp9LoopFilterFrameChroma(0, 0, 4, 3, &scene.lf.info, &split.image, Scene_::kWidth,
                                                Scene_::kHeight);
                });
            ZelVp9LoopFilterFrameLuma(0, 0, 4, 3, &scene.lf.info, &split.image, Scene_::kWidth,
                                      Scene_::kHeight);
            // Must come before the comparison, which reads the planes the thread writes, and
            // before the locals it captured by reference go away.
            chroma.join();
            EXPECT_TRUE(SamePicture_(&whole.image, &split.image)) << form;
            /* Superblock rows one after another, as a decoder's rows finish, give the same picture. */
            CopyPicture_(&split.image, &scene.source.image);
            ZelVp9LoopFilterFrame(0, 0, 4, 1, &scene.lf.info, &split.image, Scene_::kWidth, Scene_::kHeight);
            // Starts at superblock row 1 and covers 2 rows. Filtering across the boundary reads
            // and changes samples of row 0, so the rows have to run from top to bottom.
            ZelVp9LoopFilterFrame(0, 1, 4, 2, &scene.lf.info, &split.image, Scene_::kWidth, Scene_::kHeight);
            EXPECT_TRUE(SamePicture_(&whole.image, &split.image)) << form << " by rows";
            // ZelVp9ForEachForm begins with the portable form, so the C result becomes the
            // reference and each later form must equal it byte for byte.
            if (!firstDone)
                CopyPicture_(&first.image, &whole.image);
            else
                EXPECT_TRUE(SamePicture_(&first.image, &whole.image)) << form << " against C";
            firstDone = true;
            /* The frame's outer edges are not filtered: the margins beyond them stay as they were. */
            const ZelPaddedImage& s = scene.source.image;
            const ZelPaddedImage& w = whole.image;
            // Looks at the row just above the picture. The signed cast lets the index go below
            // zero: column 0 gives minus one stride.
            for (uint32_t c = 0; c < Scene_::kWidth; ++c)
                ASSERT_EQ(s.luma[ptrdiff_t(c) - s.lumaStride], w.luma[ptrdiff_t(c) - w.lumaStride]) << c;
            for (uint32_t r = 0; r < Scene_::kHeight; ++r)
                ASSERT_EQ(s.luma[ptrdiff_t(r) * s.lumaStride - 1], w.luma[ptrdiff_t(r) * w.lumaStride - 1])
                    << r;
            for (uint32_t c = 0; c < Scene_::kWidth / 2; ++c)
                ASSERT_EQ(s.u[ptrdiff_t(c) - s.chromaStride], w.u[ptrdiff_t(c) - w.chromaStride]) << c;
        });
}

TEST(ZelVp9LoopFilter, LevelZeroFiltersNothing)
{
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    // The reference delta of -3 is still enabled here. The level must clamp at 0, and no word may
    // carry limits or edge flags.
    Scene_ scene(0);
    ASSERT_TRUE(scene.lf.ok && scene.source.ok);
    for (uint32_t r = 0; r < Scene_::kRows; ++r)
        for (uint32_t c = 0; c < Scene_::kColumns; ++c)
            ASSERT_EQ(0u, scene.lf.Word(c, r)) << c << "," << r;
    ZelVp9TestPicture filtered(Scene_::kWidth, Scene_::kHeight, 1);
    ASSERT_TRUE(filtered.ok);
    CopyPicture_(&filtered.image, &scene.source.image);
    // Runs over the full picture all the same: words of zero have to be enough to make the pass
    // leave every plane alone.
    ZelVp9LoopFilterFrame(0, 0, 4, 3, &scene.lf.info, &filtered.image, Scene_::kWidth, Scene_::kHeight);
    EXPECT_TRUE(SamePicture_(&filtered.image, &scene.source.image));
}

TEST(ZelVp9LoopFilter, ReducedPassesKeepToTheInnerSuperblocks)
{
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    constexpr uint32_t kWidth = 320, kHeight = 256; /* 5 x 4 superblocks */
    ZelVp9TestPicture source(kWidth, kHeight, 3), picture(kWidth, kHeight, 3);
    ASSERT_TRUE(source.ok && picture.ok);
    // A gentle slope that rises by 1 every 4 columns and 2 every 4 rows, so the filters find small
    // steps to smooth.
    for (uint32_t r = 0; r < kHeight; ++r)
        for (uint32_t c = 0; c < kWidth; ++c)
            source.image.luma[r * source.image.lumaStride + c] =
                static_cast<uint8_t>(60 + c / 4 + (r / 4) * 2);
    // Pass 0 filters with a fixed level and takes no info. Pass 1 goes through the words of a
    // fixed transform layout. Both must stay within the same area, so they share the checks below.
    for (int pass = 0; pass < 2; ++pass)
    {
        CopyPicture_(&picture.image, &source.image);
        Info_ lf(40, 32);
        ASSERT_TRUE(lf.ok);
        if (pass == 0)
            ZelVp9LoopFilterFrameFixedLevel(5, 4, &picture.image, 30);
        else
        {
            ZelVp9FrameHeader header = {};
            header.loopFilterLevel = 30;
            ZelVp9LoopFilterFrameInit(&header, lf.info.levels);
            // One 64x64 block per superblock, as a step of 8 units is 64 samples.
            for (uint32_t r = 0; r < 32; r += 8)
                for (uint32_t c = 0; c < 40; c += 8)
                    ZelVp9LoopFilterSetBlockEdgesFixedTu(&lf.info, c, r, 6, 6, 1, 0, 0, 0xffffffffu);
            EXPECT_EQ(0u, lf.Word(1, 0)) << "odd units are not written";
            ZelVp9LoopFilterFrameFixedTu(5, 4, &lf.info, &picture.image);
        }
        const ZelPaddedImage& a = source.image;
        const ZelPaddedImage& b = picture.image;
        bool changed = false;
        for (uint32_t r = 0; r < kHeight; ++r)
            for (uint32_t c = 0; c < kWidth; ++c)
            {
                // Each row and column is compared by its own stride, and unlike SamePicture_ this
                // gives the position of a difference.
                const bool same = a.luma[r * a.lumaStride + c] == b.luma[r * b.lumaStride + c];
                /* Superblock rows 1 and 2, columns 0 to 2, and up to 8 samples beyond their edges. */
                const bool reach = r >= 64 - 8 && r < 192 + 8 && c < 192 + 8;
                if (!reach)
                    ASSERT_TRUE(same) << "pass " << pass << " at " << c << "," << r;
                changed |= !same;
            }
        // Keeps the test from passing when a pass does nothing, since the loop only demands that
        // samples outside the area stay equal.
        EXPECT_TRUE(changed) << pass;
        for (uint32_t r = 0; r < kHeight; ++r)
            ASSERT_EQ(a.luma[ptrdiff_t(r) * a.lumaStride - 1], b.luma[ptrdiff_t(r) * b.lumaStride - 1])
                << "the picture's left edge is not filtered: " << r;
        EXPECT_EQ(0, memcmp(a.uBuffer, b.uBuffer, size_t(a.chromaStride) * (kHeight / 2 + 96)))
            << "no chroma";
    }
}

TEST(ZelVp9LoopFilter, RefusedAllocationsLeaveNothing)
{
    // Both values of n must make the construct return null, so it makes at least two allocations
    // that can fail. Nothing is destructed here, so the construct itself has to release what it
    // got before the refusal.
    for (uint64_t n = 1; n <= 2; ++n)
    {
        ZelVp9RefusingAllocator refusing(n);
        ZelVp9LoopFilterInfo info;
        EXPECT_EQ(nullptr, ZelVp9LoopFilterInfoConstruct(&info, 10, 10, &refusing.allocator));
        EXPECT_EQ(0, refusing.outstanding);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
