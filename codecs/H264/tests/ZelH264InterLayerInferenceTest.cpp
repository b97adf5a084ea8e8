/* Inter-layer motion and mode inference at equal size, 2:1 and 3:2. */
#include "codecs/H264/ZelH264CodecError.h"
#include "codecs/H264/ZelH264InterLayerPrediction.h"

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Builds a P inter record whose motion vectors all equal mv. Everything else is value-initialised
// to zero, so reference indices are 0 and the sub-partition types are 0 until a test overwrites
// them.
ZelH264MbData PRecord(uint8_t mbType, ZelH264Mv mv)
{
    ZelH264MbData mb{};
    mb.typeCode = ZEL_H264_MB_P_INTER;
    mb.mb_type = mbType;
    for (ZelH264Mv& v : mb.mv)
        v = mv;
    return mb;
}

// The four reference indices are set to 128 because a zeroed record would otherwise carry index 0,
// the same value that PRecord leaves for inter data.
ZelH264MbData IntraRecord()
{
    ZelH264MbData mb{};
    mb.typeCode = ZEL_H264_MB_I_NXN_4X4;
    memset(mb.ref_idx_l0, 128, 4);
    return mb;
}

TEST(ZelH264InterLayerInference, TwoToOneFromSkipAndSplitQuadrants)
{
    // The skip record carries mb_type 9, while the inferred records must carry 0. The inferred
    // shape therefore cannot be a plain copy of the field.
    ZelH264MbData ref = PRecord(9, {3, -5});
    ref.typeCode = ZEL_H264_MB_P_SKIP;
    std::vector<ZelH264MbData> enh(4);
    // Gives each record its own offset, so the check after the call can tell preserved values from
    // zeroed or shuffled ones.
    for (uint32_t k = 0; k < 4; ++k)
        enh[k].lumaOffset = int32_t(100 + k);
    const ZelSvcScaledRegion whole = {0, 0, 0, 0};
    // One reference macroblock covers the 2x2 enhancement picture, and the range 0 to 3 includes
    // its last address. Vectors double with the size: (3, -5) becomes (6, -10).
    ASSERT_EQ(0u, ZelSvcInferMbRange_(ZEL_FALSE, &whole, ZEL_SVC_RATIO_2TO1, ZEL_FALSE, enh.data(), &ref, 2,
                                      2, 1, 1, 0, 3, ZEL_TRUE));
    for (uint32_t k = 0; k < 4; ++k)
    {
        EXPECT_EQ(159, enh[k].typeCode);
        EXPECT_EQ(0, enh[k].mb_type);
        EXPECT_EQ(int32_t(100 + k), enh[k].lumaOffset) << "the reset keeps the sample offsets";
        for (const ZelH264Mv& v : enh[k].mv)
            ASSERT_TRUE(v.x == 6 && v.y == -10);
    }

    /* One shape per sub-partition type of the quadrant. */
    ref = PRecord(3, {0, 0});
    // Each quadrant of the reference grows into a whole macroblock, so quadrant q's sub-partition
    // type turns into mb_type q and its single reference index spreads over all four entries.
    const uint8_t subs[4] = {0, 1, 2, 3};
    memcpy(ref.sub_mb_type, subs, 4);
    const uint8_t idx[4] = {0, 1, 2, 3};
    memcpy(ref.ref_idx_l0, idx, 4);
    // Vectors are stored four per quadrant, so entries 4 and 7 are the first and last block of
    // quadrant 1. Doubled, they must reach opposite corners of the output: (1, 2) gives (2, 4) at
    // entry 0, and (-4, 8) gives (-8, 16) at entry 15.
    ref.mv[4] = {1, 2};
    ref.mv[7] = {-4, 8};
    for (uint32_t q = 0; q < 4; ++q)
    {
        ZelH264MbData out{};
        ASSERT_TRUE(ZelSvcInferMb2To1_(&ref, &out, q, 0));
        EXPECT_EQ(q, out.mb_type) << q;
        EXPECT_EQ(0, out.sub_mb_type[0]);
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_EQ(q, out.ref_idx_l0[k]);
        if (q == 1)
        {
            EXPECT_TRUE(out.mv[0].x == 2 && out.mv[0].y == 4 && out.mv[15].x == -8 && out.mv[15].y == 16);
        }
    }
    // Type 4 is outside the accepted 0 to 3. It sits in quadrant 2, so addresses 0 and 1 are
    // inferred before the call fails.
    ref.sub_mb_type[2] = 4;
    // Clears the earlier results, so the 159 found in enh[1] must come from the failing call.
    enh.assign(4, ZelH264MbData{});
    EXPECT_EQ(uint32_t(ZEL_H264_ERR_INVALID_BITSTREAM),
              ZelSvcInferMbRange_(ZEL_FALSE, &whole, ZEL_SVC_RATIO_2TO1, ZEL_FALSE, enh.data(), &ref, 2, 2, 1,
                                  1, 0, 3, ZEL_FALSE));
    EXPECT_EQ(159, enh[1].typeCode) << "records before the fault stay written";

    /* In an EI slice inter data gives I_BL. */
    ref.sub_mb_type[2] = 0;
    // The quadrant is valid again, so this call succeeds and differs from the first one in the
    // slice argument.
    ASSERT_EQ(0u, ZelSvcInferMbRange_(ZEL_TRUE, &whole, ZEL_SVC_RATIO_2TO1, ZEL_FALSE, enh.data(), &ref, 2, 2,
                                      1, 1, 0, 3, ZEL_TRUE));
    for (const ZelH264MbData& mb : enh)
        EXPECT_EQ(ZEL_H264_MB_I_BL, mb.typeCode);
}

/* In an EI slice only the 2:1 inference takes inter reference data as I_BL; equal size and 3:2 keep the
   inferred motion. Intra data gives I_BL at every ratio. */
TEST(ZelH264InterLayerInference, EiSlicesTakeInterDataAsIntraAtTwoToOneOnly)
{
    const ZelSvcScaledRegion whole = {0, 0, 0, 0};
    struct Case
    {
        const char* name;
        uint32_t ratio, enhWidth, enhHeight;
        // Type code expected from an inter reference. The intra expectation is the same for every
        // row and is not stored.
        uint8_t fromInter;
    };
    const Case cases[] = {
        {"equal size", ZEL_SVC_RATIO_SAME, 2, 2, 159},
        {"2:1", ZEL_SVC_RATIO_2TO1, 4, 4, ZEL_H264_MB_I_BL},
        {"3:2", ZEL_SVC_RATIO_3TO2, 3, 3, 159},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const bool intra : {false, true})
        {
            // All four reference records are identical, so the expected type does not depend on
            // which of them a position maps to.
            const std::vector<ZelH264MbData> ref(4, intra ? IntraRecord() : PRecord(0, {2, -2}));
            std::vector<ZelH264MbData> enh(c.enhWidth * c.enhHeight);
            ASSERT_EQ(0u, ZelSvcInferMbRange_(ZEL_TRUE, &whole, c.ratio, ZEL_FALSE, enh.data(), ref.data(),
                                              c.enhWidth, c.enhHeight, 2, 2, 0, uint32_t(enh.size() - 1),
                                              ZEL_TRUE));
            for (size_t a = 0; a < enh.size(); ++a)
                EXPECT_EQ(intra ? uint32_t(ZEL_H264_MB_I_BL) : uint32_t(c.fromInter),
                          uint32_t(enh[a].typeCode))
                    << (intra ? "intra" : "inter") << " reference, macroblock " << a;
        }
    }
}

TEST(ZelH264InterLayerInference, RegionOffsetsAndUnknownRatio)
{
    std::vector<ZelH264MbData> ref(4, PRecord(0, {1, 1}));
    std::vector<ZelH264MbData> enh(5 * 4);
    // 99 is a marker. The rejected call must leave it everywhere, and the valid call must replace
    // it everywhere, so the rejected call has to run first.
    for (ZelH264MbData& mb : enh)
        mb.typeCode = 99;
    // The region starts at column 1, row 1 and is expected to be as large as the 2x2 reference,
    // despite the negative last value. In the 5x4 picture that is addresses 6, 7, 11 and 12.
    const ZelSvcScaledRegion region = {1, 1, 2, -3};
    EXPECT_EQ(uint32_t(ZEL_H264_ERR_UNSUPPORTED_SPATIAL_SCALABILITY),
              ZelSvcInferMbRange_(ZEL_FALSE, &region, 3, ZEL_FALSE, enh.data(), ref.data(), 5, 4, 2, 2, 0, 19,
                                  ZEL_TRUE));
    for (const ZelH264MbData& mb : enh)
        ASSERT_EQ(99, mb.typeCode) << "nothing written";
    ASSERT_EQ(0u, ZelSvcInferMbRange_(ZEL_FALSE, &region, ZEL_SVC_RATIO_SAME, ZEL_FALSE, enh.data(),
                                      ref.data(), 5, 4, 2, 2, 0, 19, ZEL_TRUE));
    for (uint32_t a = 0; a < 20; ++a)
    {
        const uint32_t x = a % 5, y = a / 5;
        const bool inside = x >= 1 && x < 3 && y >= 1 && y < 3;
        // Macroblocks outside the region are not skipped: they are written as I_16X16.
        EXPECT_EQ(inside ? 159 : ZEL_H264_MB_I_16X16, enh[a].typeCode) << a;
    }
}

TEST(ZelH264InterLayerInference, EqualSizeTypes)
{
    ZelH264MbData out{};
    ZelH264MbData ref = PRecord(9, {7, 9});
    ref.typeCode = ZEL_H264_MB_P_SKIP;
    ZelSvcInferMbSameSize_(&ref, &out, ZEL_FALSE);
    EXPECT_EQ(159, out.typeCode);
    EXPECT_EQ(0, out.mb_type);
    EXPECT_EQ(7, out.mv[15].x);
    // Only the type code changes, yet mb_type now comes out as 3 instead of 0. The P and B skip
    // cases choose their partition shape separately.
    ref.typeCode = ZEL_H264_MB_B_SKIP;
    ZelSvcInferMbSameSize_(&ref, &out, ZEL_FALSE);
    EXPECT_EQ(191, out.typeCode);
    EXPECT_EQ(3, out.mb_type);
    ref = PRecord(3, {0, 0});
    ref.sub_mb_type[3] = 2;
    // A nonzero pattern is the case in which residual_prediction_flag is expected to be 1.
    ref.coded_block_pattern = 4;
    ZelSvcInferMbSameSize_(&ref, &out, ZEL_FALSE);
    EXPECT_EQ(3, out.mb_type);
    EXPECT_EQ(2, out.sub_mb_type[3]);
    EXPECT_EQ(1, out.residual_prediction_flag);

    ref = IntraRecord();
    // The modes run 0 to 8 and then 0 to 6, so a copy that shifted or reordered them would fail
    // the memcmp below.
    for (uint8_t k = 0; k < 16; ++k)
        ref.intraPredModes[k] = uint8_t(k % 9);
    ref.intra_chroma_pred_mode = 2;
    ZelSvcInferMbSameSize_(&ref, &out, ZEL_FALSE);
    EXPECT_EQ(ZEL_H264_MB_I_BL, out.typeCode);
    // The last argument decides the intra result: false gives I_BL, true carries over the
    // prediction modes and the chroma mode.
    ZelSvcInferMbSameSize_(&ref, &out, ZEL_TRUE);
    EXPECT_EQ(4, out.typeCode);
    EXPECT_EQ(0, memcmp(ref.intraPredModes, out.intraPredModes, 16));
    EXPECT_EQ(2, out.intra_chroma_pred_mode);
    // A reference that is itself I_BL stays I_BL even with the last argument true. out still holds
    // 4 from the previous call, so the type must be rewritten.
    ref.typeCode = ZEL_H264_MB_I_BL;
    ZelSvcInferMbSameSize_(&ref, &out, ZEL_TRUE);
    EXPECT_EQ(ZEL_H264_MB_I_BL, out.typeCode);
}

TEST(ZelH264InterLayerInference, ThreeToTwoScalesAndMerges)
{
    /* Phase case 0: the top-left quadrant lies on reference block 0 alone. */
    ZelH264MbData ref = PRecord(0, {40, -40});
    // Scaling by 3/2 rounds halves upwards: -1.5 becomes -1 and 4.5 becomes 5. The other blocks
    // hold (40, -40), so a read from the wrong block would show.
    ref.mv[0] = {-1, 3};
    // Phase 0 needs just the first reference macroblock, and the other pointers may be null there.
    const ZelH264MbData* refs[4] = {&ref, NULL, NULL, NULL};
    ZelH264MbData out{};
    ZelSvcInferMb3To2_(refs, &out, 0);
    EXPECT_EQ(159, out.typeCode);
    for (uint32_t k = 0; k < 4; ++k)
        EXPECT_TRUE(out.mv[k].x == -1 && out.mv[k].y == 5) << k;
    EXPECT_EQ(0, out.sub_mb_type[0]);
    /* The top-right quadrant straddles blocks 1 and 4 (raster columns 1 and 2): scaled (2, 2) and (3, 2)
       merge to their rounded average. */
    ref.mv[1] = {1, 1};
    // (2, 1) scales to (3, 2). Averaged with (2, 2), x is 2.5 and rounds up to 3.
    ref.mv[4] = {2, 1};
    ZelSvcInferMb3To2_(refs, &out, 0);
    for (uint32_t k = 4; k < 8; ++k)
        EXPECT_TRUE(out.mv[k].x == 3 && out.mv[k].y == 2) << k;
    EXPECT_EQ(0, out.sub_mb_type[1]);
    /* Far apart they stay two halves (4x8). */
    ref.mv[4] = {20, 1};
    ZelSvcInferMb3To2_(refs, &out, 0);
    EXPECT_EQ(2, out.sub_mb_type[1]);
    // Within a quadrant, entries 4 and 6 form the left column and 5 and 7 the right one, so each
    // half keeps its own scaled vector.
    EXPECT_TRUE(out.mv[4].x == 2 && out.mv[6].x == 2 && out.mv[5].x == 30 && out.mv[7].x == 30);
    EXPECT_EQ(3, out.mb_type);
    /* With different indices the smaller one takes the whole quadrant. */
    ref.mb_type = 3;
    // Block 1 belongs to quadrant 0 with index 2, block 4 to quadrant 1 with index 1. Index 1
    // wins, and block 4's vector, 20 scaled to 30, fills all four entries.
    ref.ref_idx_l0[0] = 2;
    ref.ref_idx_l0[1] = 1;
    ZelSvcInferMb3To2_(refs, &out, 0);
    EXPECT_EQ(1, out.ref_idx_l0[1]);
    for (uint32_t k = 4; k < 8; ++k)
        EXPECT_EQ(30, out.mv[k].x);

    /* Uniform motion gives one partition. */
    ZelH264MbData flat = PRecord(0, {2, -2});
    const ZelH264MbData* flats[4] = {&flat, &flat, &flat, &flat};
    // Every phase from 0 to 8 is tried, so all four pointers are set here. (2, -2) must scale to
    // (3, -3) wherever the macroblock lies.
    for (uint32_t phase = 0; phase < 9; ++phase)
    {
        ZelSvcInferMb3To2_(flats, &out, phase);
        EXPECT_EQ(0, out.mb_type) << phase;
        EXPECT_TRUE(out.mv[9].x == 3 && out.mv[9].y == -3);
    }
}

TEST(ZelH264InterLayerInference, ThreeToTwoIntraQuadrants)
{
    /* Phase case 1: the left quadrants lie on the first reference macroblock, the right ones on the
       second, which is intra: they borrow the left neighbour's adjacent column as 8x4. */
    ZelH264MbData inter = PRecord(0, {0, 0});
    // Every block gets a different x, so the equalities below show which block a borrowed vector
    // came from.
    for (uint32_t k = 0; k < 16; ++k)
        inter.mv[k] = {int16_t(10 * k), 0};
    ZelH264MbData intra = IntraRecord();
    const ZelH264MbData* refs[4] = {&inter, &intra, &inter, &intra};
    ZelH264MbData out{};
    ZelSvcInferMb3To2_(refs, &out, 1);
    EXPECT_EQ(159, out.typeCode);
    EXPECT_EQ(0, out.intraQuadrant[0]);
    EXPECT_EQ(1, out.intraQuadrant[1]);
    EXPECT_EQ(1, out.intraQuadrant[3]);
    EXPECT_EQ(1, out.sub_mb_type[1]);
    // The upper row of the intra quadrant repeats entry 1 and the lower row entry 3, the right
    // column of quadrant 0. The macroblock stays inter, with intraQuadrant marking the borrowed
    // parts.
    EXPECT_EQ(out.mv[1].x, out.mv[4].x);
    EXPECT_EQ(out.mv[1].x, out.mv[5].x);
    EXPECT_EQ(out.mv[3].x, out.mv[6].x);
    EXPECT_EQ(3, out.mb_type);

    const ZelH264MbData* allIntra[4] = {&intra, &intra, &intra, &intra};
    ZelSvcInferMb3To2_(allIntra, &out, 4);
    EXPECT_EQ(ZEL_H264_MB_I_BL, out.typeCode);

    /* Only the lower-right reference macroblock is inter at phase case 4: three quadrants borrow. */
    const ZelH264MbData* corner[4] = {&intra, &intra, &intra, &inter};
    // Quadrant 0 has no inter neighbour beside or below it, yet the macroblock still becomes inter
    // and the quadrant stays marked as intra.
    ZelSvcInferMb3To2_(corner, &out, 4);
    EXPECT_EQ(159, out.typeCode);
    EXPECT_EQ(1, out.intraQuadrant[0]);
}

TEST(ZelH264InterLayerInference, EncoderSplitFillsFourAtOnce)
{
    std::vector<ZelH264MbData> ref(3 * 2);
    for (uint32_t k = 0; k < 6; ++k)
        ref[k] = PRecord(0, {int16_t(k), 0});
    ref[4] = IntraRecord();
    // The enhancement picture is 5 wide, one less than twice the reference width of 3, so the last
    // reference column supplies a single enhancement column.
    std::vector<ZelH264MbData> enh(5 * 4), ranged(5 * 4);
    // The range 0 to 5 counts reference macroblocks, whereas the range 0 to 19 in the next call
    // counts enhancement ones.
    ASSERT_EQ(0u, ZelSvcInferMbRange2To1Split_(ZEL_SVC_RATIO_2TO1, ZEL_TRUE, ref.data(), enh.data(), 3, 0, 5,
                                               ZEL_FALSE));
    const ZelSvcScaledRegion whole = {0, 0, 0, 0};
    ASSERT_EQ(0u, ZelSvcInferMbRange_(ZEL_FALSE, &whole, ZEL_SVC_RATIO_2TO1, ZEL_FALSE, ranged.data(),
                                      ref.data(), 5, 4, 3, 2, 0, 19, ZEL_FALSE));
    // Whole records are compared bytewise, including fields neither path sets, so both vectors
    // must start out value-initialised.
    EXPECT_EQ(0, memcmp(enh.data(), ranged.data(), enh.size() * sizeof(ZelH264MbData)));
    // Column 2, row 2 halves to column 1, row 1 of the reference, which is address 4, the intra
    // record.
    EXPECT_EQ(ZEL_H264_MB_I_BL, enh[2 * 5 + 2].typeCode);
    EXPECT_EQ(uint32_t(ZEL_H264_ERR_UNSUPPORTED_SPATIAL_SCALABILITY),
              ZelSvcInferMbRange2To1Split_(ZEL_SVC_RATIO_3TO2, ZEL_FALSE, ref.data(), enh.data(), 3, 0, 5,
                                           ZEL_FALSE));
}

} // namespace QUILO_UNITY_ID
} // namespace
