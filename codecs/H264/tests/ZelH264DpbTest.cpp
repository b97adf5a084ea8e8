/* The decoded picture buffer: its pool, marking, reference lists and the encoder's reference
   structure, checked against the decoder's own path. */
#include "codecs/H264/ZelH264Dpb.h"
#include "Zel/Os/ZelAllocator.h"
#include "codecs/H264/ZelH264CodecError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string.h>
#include <string>
#include <vector>

namespace {
namespace QUILO_UNITY_ID {

// A picture buffer with its own allocator is built, driven through marking and list calls, and
// read back as plain vectors. Tests take a picture with ZelH264DpbGetFreePicture, then mark it
// with ZelH264DpbMarkDecoded; lists are initialised from the marks and may then be modified by
// commands. Decode runs the first two steps in one call, while ShortTerm, LongTerm and List show
// the resulting state. The later tests write commands with the encoder's functions and run them
// through the decoder's, holding two such buffers side by side to compare their marks and lists.
struct Dpb_
{
    ZelAlignedAllocator allocator;
    ZelH264Dpb dpb;
    bool built = false;
    Dpb_(uint32_t maxNumRefFrames, uint32_t maxFrameNum = 16, bool encoder = false,
         uint32_t longTermSlots = 0)
    {
        ZelAlignedAllocatorConstruct(&allocator, 16, ZelAllocatorGetDefault());
        memset(&dpb, 0, sizeof(dpb));
        // Set after the memset, which would wipe it, and before construction, which gets it only
        // through this struct.
        dpb.maxFrameNum = maxFrameNum;
        // The pictures are 32 wide and 16 high, sizes that the crop and quarter-image checks rely
        // on. A constructor cannot use ASSERT, so the result is kept in built and each test
        // asserts it before going on.
        built =
            ZelH264DpbConstruct(&dpb, maxNumRefFrames, 32, 16, 0, encoder, longTermSlots, &allocator) != NULL;
    }
    ~Dpb_()
    {
        // A buffer that was never constructed is not destructed, and the allocator goes last
        // because the pictures came from it.
        if (built)
            ZelH264DpbDestruct(&dpb);
        ZelAlignedAllocatorDestruct(&allocator);
    }
    /* Decodes a reference picture with plain (sliding-window) marking. */
    ZelPaddedImage* Decode(uint32_t frameNum, int32_t poc = 0, ZelBool base = ZEL_FALSE)
    {
        // The frame number is taken as given: a jump in it is not filled here, so a test that
        // wants gaps filled calls ZelH264DpbFillFrameNumGap itself.
        ZelPaddedImage* p = ZelH264DpbGetFreePicture(&dpb, frameNum, 1, ZEL_FALSE, 1, NULL);
        if (p == NULL)
            return NULL;
        p->poc = poc;
        // An all-zero marking has its adaptive flag off, which selects the sliding window. With
        // base set, the picture is entered as a base representation instead.
        ZelH264RefPicMarking marking = {};
        ZelBool mmco5 = ZEL_FALSE;
        EXPECT_EQ(0u, ZelH264DpbMarkDecoded(&dpb, &marking, NULL, p, ZEL_TRUE, base, &mmco5));
        return p;
    }
    // Frame numbers in the buffer's own order, oldest first. A picture marked both as base and as
    // reference shows up twice.
    std::vector<uint32_t> ShortTerm() const
    {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < dpb.shortTermCount; ++i)
            v.push_back(dpb.shortTerm[i]->frameNum);
        return v;
    }
    // Indexes in the order the pictures became long-term, not sorted: a later test gets 1 before
    // 0.
    std::vector<uint32_t> LongTerm() const
    {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < dpb.longTermCount; ++i)
            v.push_back(dpb.longTerm[i]->longTermFrameIdx);
        return v;
    }
    // Returns pointers rather than frame numbers, so that two pictures with equal numbers stay
    // apart. x is 0 or 1.
    std::vector<ZelPaddedImage*> List(uint32_t x) const
    {
        return std::vector<ZelPaddedImage*>(dpb.list[x], dpb.list[x] + dpb.listSize[x]);
    }
};

TEST(ZelH264Dpb, ConstructionAndPoolGrowthToTheLastResort)
{
    Dpb_ d(2, 16, true, 3);
    ASSERT_TRUE(d.built);
    // Two references give 5 pictures here and fifteen give 18 in a later test: three above the
    // reference count, the last being the spare.
    EXPECT_EQ(5u, d.dpb.pictureCount);
    EXPECT_EQ(d.dpb.pictures[4], d.dpb.spare);
    EXPECT_EQ(15u, d.dpb.prevRefFrameNum);
    // Three long-term slots allow indexes 0 to 2.
    EXPECT_EQ(2, d.dpb.maxLongTermFrameIdx);
    EXPECT_EQ(-1, d.dpb.lastLongTermIdx);
    EXPECT_EQ(1, d.dpb.pictures[0]->isReference);
    EXPECT_EQ(0, d.dpb.spare->isReference);
    for (uint32_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(i, d.dpb.pictures[i]->pictureId);
        EXPECT_EQ(32u, d.dpb.pictures[i]->lumaPadding);
        EXPECT_EQ(16u, d.dpb.pictures[i]->chromaPadding);
    }

    /* Consumers hold every frame: the pool grows one picture a call up to 21. */
    std::vector<ZelVideoFrame> held;
    // Room for more than the 21 frames held below, so the vector never moves a frame that was
    // constructed in place.
    held.reserve(32);
    auto hold = [&](ZelPaddedImage* p)
    {
        held.emplace_back();
        // A copy shares the picture's samples, which makes the picture non-exclusive and so unfit
        // for reuse while the pool can still grow.
        ASSERT_NE(nullptr, ZelVideoFrameConstructCopy(&held.back(), p->frame));
    };
    ZelH264DpbSetActiveArea(&d.dpb, 0, 2, 0, 0);
    for (uint32_t i = 0; i < 5; ++i)
        hold(d.dpb.pictures[i]);
    // n is the expected count after each call. The first pass goes from 5 to 6 pictures and
    // returns pictures[5], whose id is 5 as well.
    for (uint32_t n = 6; n <= 21; ++n)
    {
        ZelPaddedImage* p = ZelH264DpbGetFreePicture(&d.dpb, n, 0, ZEL_FALSE, 0, NULL);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(n, d.dpb.pictureCount);
        EXPECT_EQ(d.dpb.pictures[n - 1], p);
        EXPECT_EQ(n - 1, d.dpb.lastTaken);
        EXPECT_EQ(n - 1, p->pictureId);
        // Of the 16 rows, 2 crop units of two rows each are cut off: 16 - 4 = 12. A picture added
        // later must take this over, or its output would have another size.
        EXPECT_EQ(12u, p->cropHeight); /* the active area of picture 0 */
        EXPECT_EQ(0, p->output);
        hold(p);
    }
    /* At 21 nothing grows: the first picture not in use is taken although a consumer holds it. */
    d.dpb.pictures[0]->inUse = 1;
    // Picture 0 is in use and picture 1 is passed as the one to leave alone, so the choice falls
    // on picture 2. Asking for a base representation makes the picture its own ownBase.
    ZelPaddedImage* last = ZelH264DpbGetFreePicture(&d.dpb, 3, 1, ZEL_TRUE, 1, d.dpb.pictures[1]);
    EXPECT_EQ(21u, d.dpb.pictureCount);
    EXPECT_EQ(d.dpb.pictures[2], last);
    EXPECT_EQ(last, last->ownBase);
    EXPECT_EQ(3u, last->frameNum);
    EXPECT_FALSE(ZelPaddedImageIsExclusive(last));
    // With the copies gone picture 1 is exclusive again, while picture 0 still carries the inUse
    // set by hand; that makes picture 1 the expected answer below.
    for (ZelVideoFrame& f : held)
        ZelVideoFrameDestruct(&f);
    /* A free exclusive picture is preferred again. */
    EXPECT_EQ(d.dpb.pictures[1], ZelH264DpbGetFreePicture(&d.dpb, 4, 1, ZEL_FALSE, 1, NULL));
}

TEST(ZelH264Dpb, SlidingWindowAndFrameNumGaps)
{
    Dpb_ d(3);
    ASSERT_TRUE(d.built);
    // Five references pass through a window of three, so frames 0 and 1 leave.
    for (uint32_t n = 0; n < 5; ++n)
        ASSERT_NE(nullptr, d.Decode(n));
    EXPECT_EQ((std::vector<uint32_t>{2, 3, 4}), d.ShortTerm());
    EXPECT_EQ(4u, d.dpb.prevRefFrameNum);

    /* Two missing frames (5, 6) are filled with non-existing ones, oldest leaving. */
    ZelPaddedImage* current = ZelH264DpbGetFreePicture(&d.dpb, 7, 1, ZEL_FALSE, 1, NULL);
    // The current picture has been taken but not marked. Filling must leave it unmarked, and
    // prevRefFrameNum stops at 6, the last frame filled in, not at the current 7.
    ASSERT_EQ(0u, ZelH264DpbFillFrameNumGap(&d.dpb, current, ZEL_FALSE));
    EXPECT_EQ((std::vector<uint32_t>{4, 5, 6}), d.ShortTerm());
    EXPECT_TRUE(d.dpb.shortTerm[1]->nonExisting && d.dpb.shortTerm[2]->nonExisting);
    EXPECT_FALSE(current->inUse);
    EXPECT_EQ(6u, d.dpb.prevRefFrameNum);
    ZelBool mmco5;
    ZelH264RefPicMarking marking = {};
    // Marking frame 7 pushes out frame 4, which leaves 5, 6 and 7, two of them non-existing.
    ASSERT_EQ(0u, ZelH264DpbMarkDecoded(&d.dpb, &marking, NULL, current, ZEL_TRUE, ZEL_FALSE, &mmco5));

    /* A list whose first entry is a non-existing frame is refused although complete. */
    ZelH264DpbInitLists(&d.dpb, ZEL_FALSE, ZEL_FALSE, 0);
    ZelH264RefPicListMod mod = {};
    // Three active entries are asked for and three exist, so the refusal can come only from the
    // kind of picture that lands first.
    mod.num_ref_idx_active_minus1[0] = 2;
    mod.ref_pic_list_modification_flag[0] = 1;
    mod.modification_of_pic_nums_idc[0][0] = 0;
    mod.abs_diff_pic_num_minus1[0][0] = 1; /* 8 - 2 = 6, non-existing */
    mod.modification_of_pic_nums_idc[0][1] = 3;
    EXPECT_EQ(ZEL_H264_ERR_MISSING_REFERENCE, ZelH264DpbModifyLists(&d.dpb, &mod, 8, ZEL_FALSE, ZEL_FALSE));
    EXPECT_EQ(3u, d.dpb.listSize[0]);

    /* A gap of exactly max_num_ref_frames empties the short-term list instead. */
    current = ZelH264DpbGetFreePicture(&d.dpb, 11, 1, ZEL_FALSE, 1, NULL);
    // Frames 8, 9 and 10 are missing, three for a window of three. Filling them would push out
    // every real picture anyway. Here prevRefFrameNum takes the current number, 11.
    ASSERT_EQ(0u, ZelH264DpbFillFrameNumGap(&d.dpb, current, ZEL_FALSE));
    EXPECT_TRUE(d.ShortTerm().empty());
    EXPECT_EQ(11u, d.dpb.prevRefFrameNum);
    for (uint32_t i = 0; i < d.dpb.pictureCount; ++i)
        EXPECT_FALSE(d.dpb.pictures[i]->inUse);

    /* Gaps wrap at MaxFrameNum. */
    ASSERT_EQ(0u, ZelH264DpbMarkDecoded(&d.dpb, &marking, NULL, current, ZEL_TRUE, ZEL_FALSE, &mmco5));
    // The window now holds 13, 14 and 15. With 1 as the current frame only frame 0 is missing,
    // since 15 + 1 wraps to 0, and filling it drops 13.
    for (uint32_t n : {12u, 13u, 14u, 15u})
        d.Decode(n);
    current = ZelH264DpbGetFreePicture(&d.dpb, 1, 1, ZEL_FALSE, 1, NULL);
    ASSERT_EQ(0u, ZelH264DpbFillFrameNumGap(&d.dpb, current, ZEL_FALSE));
    EXPECT_EQ((std::vector<uint32_t>{14, 15, 0}), d.ShortTerm());
}

TEST(ZelH264Dpb, BaseRepresentationsLeaveTheWindowInTwoSteps)
{
    Dpb_ d(2);
    ASSERT_TRUE(d.built);
    /* Picture 0 keeps its base representation: marked as base and as reference, two entries. */
    ZelPaddedImage* p0 = ZelH264DpbGetFreePicture(&d.dpb, 0, 1, ZEL_TRUE, 1, NULL);
    ZelH264RefPicMarking marking = {};
    ZelH264RefBasePicMarking baseMarking = {};
    ZelBool mmco5;
    // The same picture is marked twice, first as base and then as reference; each call adds an
    // entry of its own.
    ASSERT_EQ(0u, ZelH264DpbMarkDecoded(&d.dpb, &marking, &baseMarking, p0, ZEL_TRUE, ZEL_TRUE, &mmco5));
    // The conditional turns a result of 0 into the expected value, so this passes just when the
    // second marking succeeds.
    EXPECT_EQ(ZEL_H264_ERR_MISSING_REFERENCE,
              ZelH264DpbMarkDecoded(&d.dpb, &marking, &baseMarking, p0, ZEL_TRUE, ZEL_FALSE, &mmco5) == 0
                  ? ZEL_H264_ERR_MISSING_REFERENCE
                  : 0u);
    EXPECT_EQ((std::vector<uint32_t>{0, 0}), d.ShortTerm());
    EXPECT_TRUE(p0->refMark && p0->baseRefMark);
    /* A base list takes the base representation once; a normal list the picture once. */
    ZelH264DpbInitLists(&d.dpb, ZEL_TRUE, ZEL_FALSE, 0);
    EXPECT_EQ(std::vector<ZelPaddedImage*>{p0}, d.List(0));

    // The window counts entries, not pictures: 0, 0, 1 is one too many for two. Picture 0 loses
    // one of its two marks and stays in use through the other.
    d.Decode(1);
    /* Three entries for two frames: the window first drops picture 0's base mark only. */
    EXPECT_EQ((std::vector<uint32_t>{0, 1}), d.ShortTerm());
    EXPECT_TRUE(p0->inUse && p0->refMark);
    EXPECT_FALSE(p0->baseRefMark);
    // The entries 0, 1, 2 are again one too many, and this time picture 0 loses its last mark and
    // becomes free.
    d.Decode(2);
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), d.ShortTerm());
    EXPECT_FALSE(p0->inUse);

    /* Frame 3 keeps its base representation; frame 4's base MMCO 1 then drops just that mark. */
    ZelPaddedImage* p3 = ZelH264DpbGetFreePicture(&d.dpb, 3, 1, ZEL_TRUE, 1, NULL);
    // Entries 1, 2, 3 shrink to 2, 3, and the second marking then turns 2, 3, 3 into 3, 3.
    ZelH264DpbMarkDecoded(&d.dpb, &marking, &baseMarking, p3, ZEL_TRUE, ZEL_TRUE, &mmco5);
    ZelH264DpbMarkDecoded(&d.dpb, &marking, &baseMarking, p3, ZEL_TRUE, ZEL_FALSE, &mmco5);
    EXPECT_EQ((std::vector<uint32_t>{3, 3}), d.ShortTerm());
    ZelPaddedImage* p4 = ZelH264DpbGetFreePicture(&d.dpb, 4, 1, ZEL_TRUE, 1, NULL);
    baseMarking.adaptive_ref_base_pic_marking_mode_flag = 1;
    baseMarking.memory_management_base_control_operation[0] = 1;
    // The stored value is the distance less one: 4 - (0 + 1) = 3. The base command touches only
    // the base mark, so picture 3 remains an ordinary reference.
    baseMarking.difference_of_base_pic_nums_minus1[0] = 0;
    ZelH264DpbMarkDecoded(&d.dpb, &marking, &baseMarking, p4, ZEL_TRUE, ZEL_TRUE, &mmco5);
    EXPECT_EQ((std::vector<uint32_t>{3, 4}), d.ShortTerm());
    EXPECT_TRUE(p3->refMark);
    EXPECT_FALSE(p3->baseRefMark);
    EXPECT_TRUE(p4->baseRefMark);
}

TEST(ZelH264Dpb, MemoryManagementOperations)
{
    Dpb_ d(4);
    ASSERT_TRUE(d.built);
    ZelPaddedImage* p[4];
    for (uint32_t n = 0; n < 3; ++n)
        p[n] = d.Decode(n);
    ZelBool mmco5 = ZEL_FALSE;
    /* Frame 3: MMCO 4 (indexes up to 1), 3 (frame 0 to long-term 1), 1 (frame 1), then 6 (itself to 0). */
    p[3] = ZelH264DpbGetFreePicture(&d.dpb, 3, 1, ZEL_FALSE, 1, NULL);
    ZelH264RefPicMarking m = {};
    m.adaptive_ref_pic_marking_mode_flag = 1;
    // MMCO 4 comes first because it sets which long-term indexes the later commands may use; 2
    // here allows indexes 0 and 1.
    m.memory_management_control_operation[0] = 4;
    m.max_long_term_frame_idx_plus1[0] = 2;
    m.memory_management_control_operation[1] = 3;
    // The distance is stored less one: 3 - (2 + 1) = 0, so frame 0 becomes long-term.
    m.difference_of_pic_nums_minus1[1] = 2;
    m.long_term_frame_idx[1] = 1;
    m.memory_management_control_operation[2] = 1;
    // 3 - (1 + 1) = 1, so frame 1 is released. The fifth operation stays 0 from the initialisation
    // and ends the commands.
    m.difference_of_pic_nums_minus1[2] = 1;
    m.memory_management_control_operation[3] = 6;
    m.long_term_frame_idx[3] = 0;
    ASSERT_EQ(0u, ZelH264DpbMarkDecoded(&d.dpb, &m, NULL, p[3], ZEL_TRUE, ZEL_FALSE, &mmco5));
    EXPECT_EQ(std::vector<uint32_t>{2}, d.ShortTerm());
    // Frame 0 got index 1 before the current picture got index 0, and the buffer keeps that order;
    // sorting by index happens only when a list is initialised.
    EXPECT_EQ((std::vector<uint32_t>{1, 0}), d.LongTerm());
    EXPECT_FALSE(p[1]->inUse);
    // The current picture ended up long-term, yet its frame number still counts as the previous
    // reference's.
    EXPECT_EQ(3u, d.dpb.prevRefFrameNum);
    /* P list: short-term newest first, then long-term by index. */
    ZelH264DpbInitLists(&d.dpb, ZEL_FALSE, ZEL_FALSE, 0);
    EXPECT_EQ((std::vector<ZelPaddedImage*>{p[2], p[3], p[0]}), d.List(0));

    /* MMCO 6 onto a used index releases the old holder; MMCO 2 and 4 release by index. */
    ZelPaddedImage* p4 = ZelH264DpbGetFreePicture(&d.dpb, 4, 1, ZEL_FALSE, 1, NULL);
    m = {};
    m.adaptive_ref_pic_marking_mode_flag = 1;
    m.memory_management_control_operation[0] = 6;
    m.long_term_frame_idx[0] = 1;
    ASSERT_EQ(0u, ZelH264DpbMarkDecoded(&d.dpb, &m, NULL, p4, ZEL_TRUE, ZEL_FALSE, &mmco5));
    // Index 1 now belongs to picture 4, appended behind index 0. Had the old holder stayed, two
    // pictures would answer to one index.
    EXPECT_EQ((std::vector<uint32_t>{0, 1}), d.LongTerm());
    EXPECT_FALSE(p[0]->inUse);
    ZelH264DpbUnmarkLongTerm(&d.dpb, 0, ZEL_FALSE);
    EXPECT_EQ(std::vector<uint32_t>{1}, d.LongTerm());
    // -1 means that no long-term index is allowed, so the one remaining long-term picture goes and
    // becomes free.
    ZelH264DpbSetMaxLongTermIdx(&d.dpb, -1);
    EXPECT_TRUE(d.LongTerm().empty());
    EXPECT_FALSE(p4->inUse);

    /* MMCO 3 on an unknown frame is a missing reference. */
    EXPECT_EQ(ZEL_H264_ERR_MISSING_REFERENCE, ZelH264DpbShortToLong(&d.dpb, 9, 0));

    /* MMCO 1 with a negative picNumX wraps: frame 15 marked before a wrap to 0. */
    Dpb_ w(3);
    ASSERT_TRUE(w.built);
    w.Decode(14);
    w.Decode(15);
    ZelPaddedImage* zero = ZelH264DpbGetFreePicture(&w.dpb, 0, 1, ZEL_FALSE, 1, NULL);
    m = {};
    m.adaptive_ref_pic_marking_mode_flag = 1;
    m.memory_management_control_operation[0] = 1;
    m.difference_of_pic_nums_minus1[0] = 0; /* picNumX = -1 */
    // picNumX is 0 - 1 = -1, which stands for 15 with a MaxFrameNum of 16. Without the wrap frame
    // 15 would not be found.
    ASSERT_EQ(0u, ZelH264DpbMarkDecoded(&w.dpb, &m, NULL, zero, ZEL_TRUE, ZEL_FALSE, &mmco5));
    EXPECT_EQ((std::vector<uint32_t>{14, 0}), w.ShortTerm());

    /* MMCO 5: everything unmarked, the current picture becomes frame 0. */
    ZelPaddedImage* five = ZelH264DpbGetFreePicture(&w.dpb, 1, 1, ZEL_FALSE, 1, NULL);
    m = {};
    m.adaptive_ref_pic_marking_mode_flag = 1;
    m.memory_management_control_operation[0] = 5;
    ASSERT_EQ(0u, ZelH264DpbMarkDecoded(&w.dpb, &m, NULL, five, ZEL_TRUE, ZEL_FALSE, &mmco5));
    EXPECT_TRUE(mmco5);
    EXPECT_EQ(std::vector<uint32_t>{0}, w.ShortTerm());
    // The picture marked before this one also had frame number 0, so the number alone would not
    // show which of the two survived; the pointer does.
    EXPECT_EQ(five, w.dpb.shortTerm[0]);
    EXPECT_EQ(0u, w.dpb.prevRefFrameNum);
}

TEST(ZelH264Dpb, FullListsAndOverlongModificationsAreRefused)
{
    // A MaxFrameNum of 32 gives the 17 pictures distinct frame numbers without a wrap.
    Dpb_ d(15, 32);
    ASSERT_TRUE(d.built);
    ASSERT_EQ(18u, d.dpb.pictureCount);
    /* Adaptive marking without operations skips the window: the list fills to its 17 entries. */
    ZelH264RefPicMarking m = {};
    m.adaptive_ref_pic_marking_mode_flag = 1;
    ZelBool mmco5;
    for (uint32_t n = 0; n < 17; ++n)
    {
        ZelPaddedImage* p = ZelH264DpbGetFreePicture(&d.dpb, n, 1, ZEL_FALSE, 1, NULL);
        ASSERT_NE(nullptr, p);
        // Frames 15 and 16 exceed the 15 references and report an error, but they are still
        // entered; the next check counts all 17.
        EXPECT_EQ(n < 15 ? 0u : ZEL_H264_ERR_MISSING_REFERENCE,
                  ZelH264DpbMarkDecoded(&d.dpb, &m, NULL, p, ZEL_TRUE, ZEL_FALSE, &mmco5));
    }
    EXPECT_EQ(17u, d.dpb.shortTermCount);
    ZelPaddedImage* extra = ZelH264DpbGetFreePicture(&d.dpb, 17, 1, ZEL_FALSE, 1, NULL);
    ASSERT_NE(nullptr, extra);
    // With 17 entries the list is full, so this picture is refused outright: the count stays and
    // the picture is left free, unlike the two before it.
    EXPECT_EQ(ZEL_H264_ERR_MISSING_REFERENCE,
              ZelH264DpbMarkDecoded(&d.dpb, &m, NULL, extra, ZEL_TRUE, ZEL_FALSE, &mmco5));
    EXPECT_EQ(17u, d.dpb.shortTermCount);
    EXPECT_FALSE(extra->inUse);

    /* A header claiming 32 active references still runs at most 16 commands. */
    ZelH264DpbInitLists(&d.dpb, ZEL_FALSE, ZEL_FALSE, 0);
    EXPECT_EQ(17u, d.dpb.listSize[0]);
    ZelH264RefPicListMod mod = {};
    // 31 means 32 active entries, more than the 16 commands that follow.
    mod.num_ref_idx_active_minus1[0] = 31;
    mod.ref_pic_list_modification_flag[0] = 1;
    for (uint32_t i = 0; i < 16; ++i)
        mod.modification_of_pic_nums_idc[0][i] = 1; /* never 3 */
    // Each command adds 0 + 1 to the number before it, starting from the current frame 0, so the
    // commands name frames 1 to 16. The list of 17 is cut to those 16.
    ASSERT_EQ(0u, ZelH264DpbModifyLists(&d.dpb, &mod, 0, ZEL_FALSE, ZEL_FALSE));
    EXPECT_EQ(16u, d.dpb.listSize[0]);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(i + 1, d.dpb.list[0][i]->frameNum);
}

TEST(ZelH264Dpb, InitialListsAndModification)
{
    Dpb_ d(4);
    ASSERT_TRUE(d.built);
    ZelPaddedImage* a = d.Decode(0, 0);
    ZelPaddedImage* b = d.Decode(1, 8);
    ZelPaddedImage* c = d.Decode(2, 4);
    // A P list goes by frame number, newest first: 2, 1, 0. The POC values 4, 8, 0 play no part in
    // it.
    ZelH264DpbInitLists(&d.dpb, ZEL_FALSE, ZEL_FALSE, 10);
    EXPECT_EQ((std::vector<ZelPaddedImage*>{c, b, a}), d.List(0));

    /* B: below the current POC descending, then above ascending; list 1 the other way round. */
    ZelH264DpbInitLists(&d.dpb, ZEL_FALSE, ZEL_TRUE, 6);
    EXPECT_EQ((std::vector<ZelPaddedImage*>{c, a, b}), d.List(0));
    EXPECT_EQ((std::vector<ZelPaddedImage*>{b, c, a}), d.List(1));
    /* All below: list 1 would equal list 0, so its first two entries swap. */
    ZelH264DpbInitLists(&d.dpb, ZEL_FALSE, ZEL_TRUE, 20);
    EXPECT_EQ((std::vector<ZelPaddedImage*>{b, c, a}), d.List(0));
    EXPECT_EQ((std::vector<ZelPaddedImage*>{c, b, a}), d.List(1));

    /* Frame 0 moved first: later copies go, the rest keep their order. */
    ZelH264DpbInitLists(&d.dpb, ZEL_FALSE, ZEL_FALSE, 10);
    ZelH264RefPicListMod mod = {};
    mod.num_ref_idx_active_minus1[0] = 2;
    mod.ref_pic_list_modification_flag[0] = 1;
    mod.modification_of_pic_nums_idc[0][0] = 0;
    // Each command counts from the number the one before it reached, and only the first counts
    // from the current frame 3. That is why the next one starts at 0.
    mod.abs_diff_pic_num_minus1[0][0] = 2; /* 3 - 3 = 0 */
    mod.modification_of_pic_nums_idc[0][1] = 1;
    mod.abs_diff_pic_num_minus1[0][1] = 1; /* 0 + 2 = 2 */
    mod.modification_of_pic_nums_idc[0][2] = 3;
    ASSERT_EQ(0u, ZelH264DpbModifyLists(&d.dpb, &mod, 3, ZEL_FALSE, ZEL_FALSE));
    // Two entries are active, but the displaced b is still kept behind them.
    EXPECT_EQ((std::vector<ZelPaddedImage*>{a, c, b}), d.List(0));

    /* A FrameNum that is not there: 16, and the oldest picture takes its place. */
    ZelH264DpbInitLists(&d.dpb, ZEL_FALSE, ZEL_FALSE, 10);
    mod.abs_diff_pic_num_minus1[0][0] = 5; /* 3 - 6 + 16 = 13 */
    // The second command now closes the list, leaving just the one that names the absent frame 13.
    mod.modification_of_pic_nums_idc[0][1] = 3;
    EXPECT_EQ(ZEL_H264_ERR_MISSING_REFERENCE, ZelH264DpbModifyLists(&d.dpb, &mod, 3, ZEL_FALSE, ZEL_FALSE));
    // The error is reported, yet the entry is filled, so a caller that goes on still finds a
    // picture there.
    EXPECT_EQ(a, d.dpb.list[0][0]);
    /* No references at all. */
    Dpb_ empty(2);
    // With no picture in the buffer there is nothing to put in the place of a missing one.
    ZelH264DpbInitLists(&empty.dpb, ZEL_FALSE, ZEL_FALSE, 0);
    EXPECT_EQ(ZEL_H264_ERR_MISSING_REFERENCE,
              ZelH264DpbModifyLists(&empty.dpb, &mod, 3, ZEL_FALSE, ZEL_FALSE));
}

TEST(ZelH264Dpb, HeldPicturesFlushAndQuarterImages)
{
    Dpb_ d(2);
    ASSERT_TRUE(d.built);
    ZelPaddedImage* a = d.Decode(0);
    ZelPaddedImage* b = d.Decode(1);
    d.dpb.held[0] = a;
    // The held picture becomes the whole of list 0, although frame 1 is a reference too.
    EXPECT_EQ(0u, ZelH264DpbTakeHeldReference(&d.dpb));
    EXPECT_EQ(std::vector<ZelPaddedImage*>{a}, d.List(0));
    /* Held pictures survive the marking and a flush. */
    d.Decode(2);
    // Frames 2 and 3 push both a and b out of the window of two; a stays in use only because it is
    // held.
    d.Decode(3);
    EXPECT_TRUE(a->inUse);
    d.dpb.held[0] = b;
    // ReleaseHeld puts the saved first reference back at the head of list 0, besides clearing the
    // held entry and freeing the picture.
    d.dpb.savedFirstRef = b;
    ZelH264DpbReleaseHeld(&d.dpb);
    EXPECT_FALSE(b->inUse);
    EXPECT_EQ(b, d.dpb.list[0][0]);
    EXPECT_EQ(nullptr, d.dpb.held[0]);
    // Nothing is held any more, so there is no picture to build the list from.
    EXPECT_EQ(ZEL_H264_ERR_GENERAL, ZelH264DpbTakeHeldReference(&d.dpb));
    EXPECT_TRUE(ZelH264DpbIsReference(&d.dpb, d.dpb.shortTerm[0]));
    // b still heads list 0 but carries no mark: being a reference is decided by the marking, not
    // by a place in a list.
    EXPECT_FALSE(ZelH264DpbIsReference(&d.dpb, b));

    ZelPaddedImage* keep = d.dpb.shortTerm[1];
    // The picture passed as the one to keep loses its mark like the others but stays in use. Two
    // long-term slots set the highest index to 1.
    ZelH264DpbFlush(&d.dpb, 2, keep);
    EXPECT_TRUE(d.ShortTerm().empty());
    EXPECT_TRUE(keep->inUse);
    EXPECT_EQ(1, d.dpb.maxLongTermFrameIdx);

    ASSERT_EQ(0u, ZelH264DpbCreateQuarterImages(&d.dpb, &d.allocator));
    // A quarter of each side: 32 / 4 = 8 wide and 16 / 4 = 4 high. Picture 4 is the last of five,
    // so the spare gets one too.
    EXPECT_EQ(8u, d.dpb.pictures[0]->next->width);
    EXPECT_EQ(4u, d.dpb.pictures[4]->next->height);
    ZelH264DpbDeleteQuarterImages(&d.dpb, &d.allocator);
    EXPECT_EQ(nullptr, d.dpb.pictures[0]->next);
    /* Destruct also takes quarter images that are still there. */
    ASSERT_EQ(0u, ZelH264DpbCreateQuarterImages(&d.dpb, &d.allocator));
}

TEST(ZelH264Dpb, ReferenceFramesPerMode)
{
    // Each row holds the three arguments, the third read as a flag, and then the expected count.
    // The flag matters from row to row: mode 4 with 1 gives 5 when it is set and 3 when it is not.
    const uint32_t cases[][4] = {{1, 3, 0, 3}, {2, 2, 1, 3}, {3, 2, 1, 4}, {3, 2, 0, 3},
                                 {4, 1, 1, 5}, {4, 1, 0, 3}, {4, 3, 1, 6}, {9, 5, 1, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(c[3], ZelH264DpbRefFramesForMode(c[0], c[1], c[2] != 0))
            << c[0] << " " << c[1] << " " << c[2];
}

/* The encoder's temporal modes against the decoder's path: each frame's commands, run by the
   decoder over a buffer in the same state, give the encoder's list 0 and marking. */
struct EncodedFrame_
{
    // 3 is an IDR picture, which flushes both buffers and has no list; the frames below also use 0
    // for ordinary ones and 2 for long-term refreshes.
    uint32_t frameType;
    ZelBool reference;
    ZelBool replace;
    ZelBool unmarkAll;
};

std::vector<std::string> Keys_(const ZelH264Dpb& dpb)
{
    // The two buffers own different pictures, so pointers cannot be compared between them. A
    // letter for the kind and a number name a picture in both, such as S14 or L1.
    std::vector<std::string> keys;
    for (uint32_t i = 0; i < dpb.shortTermCount; ++i)
        keys.push_back("S" + std::to_string(dpb.shortTerm[i]->frameNum));
    for (uint32_t i = 0; i < dpb.longTermCount; ++i)
        keys.push_back("L" + std::to_string(dpb.longTerm[i]->longTermFrameIdx));
    return keys;
}

std::string Key_(const ZelPaddedImage* p)
{
    // The long-term flag decides which number counts, because a long-term picture is addressed by
    // its index and its frame number may have come round again.
    return p->longTerm ? "L" + std::to_string(p->longTermFrameIdx) : "S" + std::to_string(p->frameNum);
}

/* What a run exercised, so that a trivial run cannot pass for a round trip. */
struct RoundTripSeen_
{
    uint32_t listCommands = 0;
    // Indexed by the operation itself, 0 to 6.
    uint32_t markingOperations[7] = {};
    uint32_t longTermPictures = 0;
};

void RoundTrip_(uint32_t mode, uint32_t maxListSize, const std::vector<EncodedFrame_>& frames,
                RoundTripSeen_* seen)
{
    const uint32_t refs = ZelH264DpbRefFramesForMode(mode, mode == 4 ? 2 : 3, mode == 4);
    // The encoder's buffer is told of two long-term slots and the decoder's of none, so the latter
    // has to learn the allowed indexes from the marking it is given.
    Dpb_ enc(refs, 16, true, 2);
    Dpb_ dec(refs, 16, false, 0);
    ASSERT_TRUE(enc.built && dec.built);
    uint32_t frameNum = 0;
    for (size_t f = 0; f < frames.size(); ++f)
    {
        const EncodedFrame_& in = frames[f];
        SCOPED_TRACE(testing::Message() << "mode " << mode << " list " << maxListSize << " frame " << f);
        const bool idr = in.frameType == 3;
        if (idr)
        {
            // An IDR restarts the numbering. Both buffers are emptied before a picture is taken,
            // so nothing older can stay marked.
            frameNum = 0;
            ZelH264DpbFlush(&enc.dpb, 2, NULL);
            ZelH264DpbFlush(&dec.dpb, 0, NULL);
        }
        ZelH264RefPicMarking marking;
        ZelH264RefBasePicMarking baseMarking;
        // This call also fills in marking and baseMarking, which are left uninitialised above; the
        // same marking is later run by both sides.
        ZelPaddedImage* e =
            ZelH264DpbGetEncodePicture(&enc.dpb, mode, &marking, &baseMarking, frameNum, ZEL_TRUE,
                                       in.frameType, in.reference, in.replace, !idr, in.unmarkAll);
        ASSERT_NE(nullptr, e);
        const bool isReference = e->isReference != 0;
        ZelPaddedImage* d = ZelH264DpbGetFreePicture(&dec.dpb, frameNum, e->isReference, ZEL_FALSE, 1, NULL);
        ASSERT_NE(nullptr, d);
        if (!idr)
        {
            ZelH264RefPicListMod mod = {};
            // The encoder's call writes its ordering into mod as commands, and the second call
            // below has the decoder's buffer read them back.
            ASSERT_EQ(0u,
                      ZelH264DpbPrepareLists(&enc.dpb, mode, &mod, e, frameNum, ZEL_FALSE, e->cyclePosition,
                                             ZEL_FALSE, ZEL_FALSE, in.reference, ZEL_FALSE, maxListSize));
            ASSERT_GT(enc.dpb.listSize[0], 0u);
            ASSERT_LE(enc.dpb.listSize[0], maxListSize);
            for (uint32_t i = 0; i < ZEL_H264_MAX_MMCO && mod.modification_of_pic_nums_idc[0][i] != 3; ++i)
                ++seen->listCommands;
            // The active count is set by the test from the encoder's list, stored less one: three
            // entries become 2.
            mod.num_ref_idx_active_minus1[0] = uint8_t(enc.dpb.listSize[0] - 1);
            ASSERT_EQ(0u, ZelH264DpbPrepareLists(&dec.dpb, 1, &mod, d, frameNum, ZEL_FALSE, 0, ZEL_FALSE,
                                                 ZEL_FALSE, ZEL_FALSE, ZEL_FALSE, 100));
            // The decoder's list may be longer, since entries not named by a command can remain
            // behind; only as many as the encoder has are compared.
            ASSERT_GE(dec.dpb.listSize[0], enc.dpb.listSize[0]);
            for (uint32_t i = 0; i < enc.dpb.listSize[0]; ++i)
                EXPECT_EQ(Key_(enc.dpb.list[0][i]), Key_(dec.dpb.list[0][i])) << "entry " << i;
        }
        for (uint32_t i = 0; i < ZEL_H264_MAX_MMCO && marking.memory_management_control_operation[i] != 0;
             ++i)
            ++seen->markingOperations[marking.memory_management_control_operation[i] % 7];
        // The encoder's side marks every frame, the decoder's only reference frames. If a
        // non-reference frame changed the encoder's marks, the comparison of the keys would show
        // it.
        ASSERT_EQ(0u, ZelH264DpbMarkEncoded(&enc.dpb, mode, &marking, e));
        if (isReference)
        {
            ZelBool mmco5;
            ASSERT_EQ(
                0u, ZelH264DpbMarkDecoded(&dec.dpb, &marking, &baseMarking, d, ZEL_TRUE, ZEL_FALSE, &mmco5));
            // The number advances only after a reference frame, so the frame after a non-reference
            // one has the same number. 16 matches the MaxFrameNum of both buffers.
            frameNum = (frameNum + 1) % 16;
        }
        EXPECT_EQ(Keys_(enc.dpb), Keys_(dec.dpb));
        seen->longTermPictures = std::max(seen->longTermPictures, enc.dpb.longTermCount);
    }
}

TEST(ZelH264Dpb, EncoderModesRoundTripThroughTheDecoderPath)
{
    const EncodedFrame_ idr = {3, ZEL_FALSE, ZEL_FALSE, ZEL_FALSE};
    const EncodedFrame_ p = {0, ZEL_FALSE, ZEL_FALSE, ZEL_FALSE};
    const EncodedFrame_ pRef = {0, ZEL_TRUE, ZEL_FALSE, ZEL_FALSE};
    for (uint32_t mode : {2u, 3u})
        for (uint32_t s : {1u, 3u})
        {
            /* Three cycles; the second keeps its upper-layer frames as references. */
            std::vector<EncodedFrame_> frames{idr};
            // Mode 3 gets twelve frames in cycles of four, of which 4 to 7 are kept as references;
            // mode 2 gets six in cycles of two, of which 4 and 5 are.
            for (uint32_t i = 1; i < 3 * (mode == 2 ? 2 : 4); ++i)
                frames.push_back(i >= 4 && i < 8 ? pRef : p);
            RoundTripSeen_ seen;
            RoundTrip_(mode, s, frames, &seen);
            if (s > 1)
                EXPECT_GT(seen.listCommands, 0u);
            if (mode == 3)
                EXPECT_GT(seen.markingOperations[1], 0u);
        }

    /* Long-term references: an IDR marked long-term by its header, refreshes every eight frames, the second
       replacing the last index and the third unmarking every short-term picture. */
    std::vector<EncodedFrame_> frames{idr};
    for (uint32_t cycle = 0; cycle < 3; ++cycle)
    {
        // Seven frames and the refresh make a cycle of eight, so the run has 1 + 3 * 8 = 25
        // frames. The fourth of each cycle is kept as a reference.
        for (uint32_t i = 1; i < 8; ++i)
            frames.push_back(i == 4 ? pRef : p);
        frames.push_back({2, ZEL_FALSE, cycle == 1, cycle == 2});
    }
    for (uint32_t s : {1u, 2u, 4u})
    {
        RoundTripSeen_ seen;
        RoundTrip_(4, s, frames, &seen);
        EXPECT_GT(seen.listCommands, 0u);
        EXPECT_EQ(2u, seen.longTermPictures);
        // Three refreshes bring MMCO 4 and 6 three times each. The IDR adds none, as its header
        // marks it.
        EXPECT_EQ(3u, seen.markingOperations[4]);
        EXPECT_EQ(3u, seen.markingOperations[6]);
        EXPECT_EQ(1u, seen.markingOperations[2]);
        EXPECT_GT(seen.markingOperations[1], 0u);
    }
}

TEST(ZelH264Dpb, UnmarkCommandWriters)
{
    Dpb_ d(4, 16, true, 2);
    ASSERT_TRUE(d.built);
    const int32_t classes[] = {0, 1, 0, 2};
    // n of 0 to 3 gives frames 14, 15, 0 and 1, so the window spans the wrap at 16.
    for (uint32_t n = 0; n < 4; ++n)
        d.Decode(14 + n < 16 ? 14 + n : n - 2)->temporalClass = classes[n];
    /* Short-term frames 14 (class 0), 15 (1), 0 (0), 1 (2); the current frame is 2. */
    ZelH264RefPicMarking m = {};
    ZelH264RefBasePicMarking b = {};
    // Both writers append at these positions and move them on; the second call must continue where
    // the first stopped or it would overwrite its commands.
    uint32_t op = 0, baseOp = 0;
    EXPECT_EQ(2u, ZelH264DpbWriteUnmarkHigherClasses(&d.dpb, &m, &b, 2, 10, &op, &baseOp));
    // Class 0 has two frames, 14 and 0, but only one command is written, for the newer.
    EXPECT_EQ(1u, ZelH264DpbWriteUnmarkClass(&d.dpb, &m, &b, 0, 2, 1, &op, &baseOp));
    EXPECT_EQ(3u, op);
    // The distances are stored less one: 2 - 1 - 1 = 0 for frame 1, 2 - 15 + 16 - 1 = 2 for frame
    // 15 and 2 - 0 - 1 = 1 for frame 0.
    EXPECT_TRUE(m.adaptive_ref_pic_marking_mode_flag && b.adaptive_ref_base_pic_marking_mode_flag);
    /* Newest first: frame 1, frame 15 (across the wrap), then class 0's newest, frame 0. */
    EXPECT_EQ((std::vector<uint16_t>{0, 2, 1}),
              std::vector<uint16_t>(m.difference_of_pic_nums_minus1, m.difference_of_pic_nums_minus1 + 3));
    EXPECT_EQ((std::vector<uint16_t>{0, 2, 1}),
              std::vector<uint16_t>(b.difference_of_base_pic_nums_minus1,
                                    b.difference_of_base_pic_nums_minus1 + 3));
    EXPECT_EQ(1, m.memory_management_control_operation[2]);
    // Operation 0 ends the commands. It is there because the struct was zeroed, so a writer needs
    // an emptied struct to start from.
    EXPECT_EQ(0, m.memory_management_control_operation[3]);
    EXPECT_EQ(0, b.memory_management_base_control_operation[3]);
    /* Run by the decoder they leave frame 14 only. */
    ZelPaddedImage* current = ZelH264DpbGetFreePicture(&d.dpb, 2, 1, ZEL_FALSE, 1, NULL);
    ZelBool mmco5;
    ASSERT_EQ(0u, ZelH264DpbMarkDecoded(&d.dpb, &m, &b, current, ZEL_TRUE, ZEL_FALSE, &mmco5));
    EXPECT_EQ((std::vector<uint32_t>{14, 2}), d.ShortTerm());

    m = {};
    b = {};
    // The positions go back together with the structs; otherwise the new commands would start
    // behind three empty ones and never be read. Frames 14 and 2 are left to unmark.
    op = baseOp = 0;
    EXPECT_EQ(2u, ZelH264DpbWriteUnmarkAll(&d.dpb, &m, &b, 3, &op, &baseOp));
}

TEST(ZelH264Dpb, ShortTermListCommandWriter)
{
    Dpb_ d(4, 16, true, 2);
    ASSERT_TRUE(d.built);
    ZelPaddedImage* older = d.Decode(0);
    ZelPaddedImage* newer = d.Decode(1);
    ASSERT_TRUE(older != NULL && newer != NULL);
    older->temporalClass = newer->temporalClass = 0;

    /* No picture of the class: the list is still opened and closed, as a decoder reads it. */
    ZelH264RefPicListMod mod = {};
    // The prediction starts at the current frame's number, 2, and command is the next free
    // position; both are carried from one writer call to the next.
    uint32_t picNumPred = 2, command = 0;
    EXPECT_EQ(0u, ZelH264DpbWriteShortTermModifications(&d.dpb, &mod, 1, 16, 3, &picNumPred, &command));
    EXPECT_EQ(1, mod.ref_pic_list_modification_flag[0]);
    EXPECT_EQ(3, mod.modification_of_pic_nums_idc[0][0]);
    // The position does not move past the closing 3, so a further writer puts its commands over it
    // and the list closes later.
    EXPECT_EQ(0u, command);

    // Both pictures have class 0 and are named newest first: 2 - 1 - 1 = 0, then from 1 again 1 -
    // 0 - 1 = 0. The prediction ends at 0, the last frame named.
    EXPECT_EQ(2u, ZelH264DpbWriteShortTermModifications(&d.dpb, &mod, 0, 16, 3, &picNumPred, &command));
    EXPECT_EQ((std::vector<ZelPaddedImage*>{newer, older}), d.List(0));
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 3}), std::vector<uint8_t>(mod.modification_of_pic_nums_idc[0],
                                                                    mod.modification_of_pic_nums_idc[0] + 3));
    EXPECT_EQ(0, mod.abs_diff_pic_num_minus1[0][0]);
    EXPECT_EQ(0, mod.abs_diff_pic_num_minus1[0][1]);
    EXPECT_EQ(0u, picNumPred);

    /* A list already at its size takes nothing, not even the closing command. */
    ZelH264RefPicListMod full = {};
    // List 0 already holds two pictures and the limit is 2. The fresh struct shows that nothing
    // was written to it.
    EXPECT_EQ(0u, ZelH264DpbWriteShortTermModifications(&d.dpb, &full, 0, 16, 2, &picNumPred, &command));
    EXPECT_EQ(0, full.ref_pic_list_modification_flag[0]);
    EXPECT_EQ(0, full.modification_of_pic_nums_idc[0][0]);
}

} // namespace QUILO_UNITY_ID
} // namespace
