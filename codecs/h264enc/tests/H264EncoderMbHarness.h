/*
 * Checks the encoder's entropy writers against the decoder's parsers on one slice of a 5x4
 * macroblock picture. The caller builds a harness from a slice setup, calls Write with one kind
 * for each macroblock, then ReadBack with the same count. Write has Generate draw a record and its
 * levels, codes them, and keeps what should come back; ReadBack parses the bytes through a decoder
 * fixture and hands each result to Compare. Both sides must start from the same contexts, qp and
 * neighbour availability, since a difference in one macroblock would derail the parsing of those
 * after it.
 */
#ifndef CODECS_H264ENC_TESTS_H264ENCODERMBHARNESS_H
#define CODECS_H264ENC_TESTS_H264ENCODERMBHARNESS_H

/* Random macroblocks written into one slice by the encoder's CAVLC or CABAC writer and read back by
   the decoder's macroblock parsers, macroblock by macroblock. */

#include "codecs/H264/ZelH264BitWriter.h"
#include "codecs/H264/ZelH264Cavlc.h"
#include "codecs/H264/ZelH264CodecCommon.h"
#include "codecs/H264/tests/H264MbFixture.h"
#include "codecs/h264enc/ZelH264Encoder.h"
#include "codecs/h264enc/ZelH264EncoderCabac.h"
#include "codecs/h264enc/ZelH264EncoderCavlc.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string.h>
#include <vector>

namespace h264enctest
{

// The slice-wide choices, read by the constructor, by the generator and by both coding directions;
// a value used on one side only would make them disagree.
struct SliceSetup
{
    bool cabac = false;
    uint32_t sliceType = 2; /* 0 P, 2 I; 10 EP, 12 EI in an enhancement layer with a reference layer */
    bool transform8x8 = false;
    uint32_t numRefMinus1 = 0;
    // The band of 4x4 scan positions the slice carries, both ends included; 8x8 blocks use it
    // times four, so 4..7 becomes 16..31.
    uint32_t scanStart = 0, scanEnd = 15;
    uint32_t sliceQp = 26;
    uint32_t cabacInitIdc = 0;
    int32_t chromaQpOffset = 0;
};

/* What one macroblock should read back as. */
struct MbExpect
{
    // Copied after the macroblock is written, so it also holds what the writer stores in the
    // record, while the level arrays below are copied before.
    ZelH264MbData record;
    int16_t luma[256], chroma[2][64], lumaDc[16], chromaDc[2][4];
    uint8_t intraCodes[16];
    bool i16, inter, baseMode;
};

// One harness codes one slice: the bit writer and the running qp are set up in the constructor
// only, so a second Write would go on behind the first while ReadBack starts at byte 0. The
// encoder layer holds pointers into mbs, flags and pps, so the object must stay where it was built
// and the two vectors must not be resized.
class MbHarness
{
  public:
    // Large enough for interior macroblocks as well as every edge and corner, so each mix of
    // neighbours that a one-slice picture gives occurs.
    static constexpr uint32_t kWidth = 5, kHeight = 4, kMbs = kWidth * kHeight;

    SliceSetup setup;
    std::vector<ZelH264MbData> mbs = std::vector<ZelH264MbData>(kMbs);
    std::vector<uint8_t> flags = std::vector<uint8_t>(kMbs);
    std::vector<MbExpect> expect = std::vector<MbExpect>(kMbs);
    // What the writer returned for each macroblock; Write checks it against the residual figure
    // from the same call.
    std::vector<uint32_t> estimates = std::vector<uint32_t>(kMbs);
    std::unique_ptr<ZelH264EncoderSqLyr> layer = std::make_unique<ZelH264EncoderSqLyr>();
    std::unique_ptr<ZelH264EncoderSlice> slice = std::make_unique<ZelH264EncoderSlice>();
    ZelH264Pps pps = {};
    std::vector<uint8_t> data = std::vector<uint8_t>(200000);
    uint32_t slicebits = 0;

    explicit MbHarness(const SliceSetup& s) : setup(s)
    {
        pps.entropy_coding_mode_flag = s.cabac;
        pps.transform_8x8_mode_flag = s.transform8x8;
        // Both chroma offsets are equal, which lets Generate give the two chroma planes one qp.
        pps.chroma_qp_index_offset = int8_t(s.chromaQpOffset);
        pps.second_chroma_qp_index_offset = int8_t(s.chromaQpOffset);
        layer->mbCoding = mbs.data();
        layer->widthMbs = kWidth;
        layer->heightMbs = kHeight;
        layer->mbNeighbours = flags.data();
        layer->pps = &pps;
        // Types 10 and 12 set up dependency layer 1 predicting from layer 0. ReadBack gives the
        // decoder's layer the same ids.
        const bool svc = s.sliceType >= 10;
        layer->dependencyId = svc ? 1 : 0;
        layer->refLayerDqId = svc ? 0 : 255;
        ZelH264SliceFields& h = slice->header;
        // With these flags on, the prediction choices are coded macroblock by macroblock, which
        // kind 4 and the motion and residual prediction flags of kind 3 depend on.
        h.adaptive_base_mode_flag = h.adaptive_motion_prediction_flag = h.adaptive_residual_prediction_flag =
            svc;
        h.slice_type = uint8_t(s.sliceType);
        h.num_ref_idx_l0_active_minus1 = uint8_t(s.numRefMinus1);
        h.scan_idx_start = uint8_t(s.scanStart);
        h.scan_idx_end = uint8_t(s.scanEnd);
        h.qp = uint8_t(s.sliceQp);
        h.cabac_init_idc = uint8_t(s.cabacInitIdc);
        // The qp delta of a macroblock is coded against the qp before it, and the first one has
        // only the slice's; ReadBack starts the decoder from the same value.
        slice->work.runningQp = uint8_t(s.sliceQp);
        ZelBitstreamConstruct(&slice->bs, data.data(), uint32_t(data.size()));
        /* The availability a one-slice picture gives. */
        for (uint32_t a = 0; a < kMbs; ++a)
        {
            // Address 9 is x 4, y 1: left, top and top-left exist, but top-right does not, as x +
            // 1 reaches the width.
            const uint32_t x = a % kWidth, y = a / kWidth;
            flags[a] = uint8_t((x > 0 ? ZEL_H264_AVAIL_LEFT : 0) | (y > 0 ? ZEL_H264_AVAIL_TOP : 0) |
                               (y > 0 && x + 1 < kWidth ? ZEL_H264_AVAIL_TOP_RIGHT : 0) |
                               (x > 0 && y > 0 ? ZEL_H264_AVAIL_TOP_LEFT : 0));
        }
    }

    /* Levels at the scan positions lo..hi of a block read through scan (stride values a row). */
    static void Fill(std::mt19937& rng, int16_t* block, int32_t stride, const uint8_t* scan,
                     uint32_t scanStride, uint32_t lo, uint32_t hi, bool atLeastOne)
    {
        // Density 0 leaves the block empty, 2 fills about half of the positions and 4 fills them
        // all. One block in six draws levels up to 2000 and one in six up to 20, the others
        // staying at 3 or less, so short codes and escapes both come up.
        const uint32_t density = rng() % 5, big = rng() % 6;
        bool any = false;
        for (uint32_t pos = lo; pos <= hi; ++pos)
        {
            if (rng() % 4 >= density)
                continue;
            int32_t v = big == 0   ? int32_t(rng() % 2000) + 1
                        : big == 1 ? int32_t(rng() % 20) + 1
                                   : int32_t(rng() % 3) + 1;
            if (rng() % 2)
                v = -v;
            // The scan value is split into row and column by its own width and placed by the
            // block's: value 6 of a 4x4 scan is row 1, column 2, which is index 10 in a buffer of
            // 8 values a row. Positions not drawn keep their old value, so the caller clears the
            // block first.
            block[int32_t(scan[pos] / scanStride) * stride + int32_t(scan[pos] % scanStride)] = int16_t(v);
            any = true;
        }
        // Forces a level at the last position when the draw left the range empty.
        if (atLeastOne && !any)
            block[int32_t(scan[hi] / scanStride) * stride + int32_t(scan[hi] % scanStride)] = -3;
    }

    /* A random macroblock of a kind the slice allows into the record and the work record. */
    void Generate(std::mt19937& rng, uint32_t addr, uint32_t kind)
    {
        // The kind is not checked against the slice: 0 and 3 need a P slice, and 4 needs an
        // enhancement layer. A value without its own case is built like 3, but would not be
        // compared as inter.
        ZelH264MbData& mb = mbs[addr];
        const int32_t lumaOffset = mb.lumaOffset;
        memset(&mb, 0, sizeof(mb));
        mb.lumaOffset = lumaOffset;
        ZelH264EncoderMbWork& w = slice->work;
        memset(w.lumaLevels, 0, sizeof(w.lumaLevels));
        memset(w.chromaLevels, 0, sizeof(w.chromaLevels));
        memset(w.chromaDc, 0, sizeof(w.chromaDc));
        memset(w.lumaDc, 0, sizeof(w.lumaDc));
        // The last digit tells P from I, so 0 and 10 are both P.
        const bool p = setup.sliceType % 10 == 0, svc = setup.sliceType >= 10;
        // In P slices the intra macroblock types are numbered after the five P types.
        const uint32_t intraBase = p ? 5 : 0;
        mb.qp[0] = uint8_t(rng() % 52);
        mb.qp[1] = mb.qp[2] = uint8_t(ZelH264EncoderChromaQp(mb.qp[0], setup.chromaQpOffset));
        // The low four bits are the luma quadrants and the rest is the chroma state 0 to 2: 37
        // gives quadrants 0 and 2 with chroma state 2. A further one in five is forced to 0 so
        // that macroblocks without residual are common.
        uint32_t cbp = rng() % 48;
        if (rng() % 5 == 0)
            cbp = 0;
        // Assumed until a sub-macroblock below is split further; the 8x8 transform is drawn only
        // while it holds.
        w.noSub8x8 = 1;
        switch (kind)
        {
        case 0: /* P_Skip */
            mb.typeCode = ZEL_H264_MB_P_SKIP;
            mb.mb_type = 9;
            cbp = 0;
            break;
        case 1: /* I_NxN */
            mb.transform_size_8x8_flag = uint8_t(setup.transform8x8 && rng() % 2);
            mb.typeCode = mb.transform_size_8x8_flag ? ZEL_H264_MB_I_NXN_8X8 : ZEL_H264_MB_I_NXN_4X4;
            mb.mb_type = uint8_t(intraBase);
            // A code is either 0x80 or a value from 0 to 7; about a third are 0x80.
            for (uint8_t& code : w.intraModeCodes)
                code = rng() % 3 == 0 ? 0x80 : uint8_t(rng() % 8);
            mb.intra_chroma_pred_mode = uint8_t(rng() % 4);
            break;
        case 2: /* I_16x16 */
        {
            const uint32_t mode = rng() % 4, luma = rng() % 2, chroma = rng() % 3;
            // This type has no separate pattern field: luma is all or nothing, and the pattern is
            // folded into mb_type. In a P slice, mode 2 with chroma 1 and luma 1 gives 5 + 1 + 2 +
            // 4 + 12 = 24 and a pattern of 31.
            cbp = 16 * chroma + 15 * luma;
            mb.typeCode = ZEL_H264_MB_I_16X16;
            mb.mb_type = uint8_t(intraBase + 1 + mode + 4 * chroma + 12 * luma);
            mb.intra_chroma_pred_mode = uint8_t(rng() % 4);
            break;
        }
        case 4: /* the reference layer's mode */
            mb.base_mode_flag = 1;
            mb.typeCode = p ? ZEL_H264_MB_P_INTER : ZEL_H264_MB_I_BL;
            // Residual prediction applies to inter macroblocks, so it is drawn in P slices only.
            mb.residual_prediction_flag = uint8_t(p && rng() % 2);
            memset(mb.motion_prediction_flag_l0, 1, 4);
            mb.transform_size_8x8_flag = uint8_t(setup.transform8x8 && (cbp & 15) != 0 && rng() % 2);
            break;
        default: /* inter */
        {
            mb.residual_prediction_flag = uint8_t(svc && rng() % 2);
            mb.typeCode = ZEL_H264_MB_P_INTER;
            mb.mb_type = uint8_t(rng() % 4);
            auto vector = [&]()
            {
                // Spans of 4, 12, 40 and 2000 give components from -span to span, covering both
                // the short prefixes and the long suffixes of the mvd codes. The braces below fix
                // the order of the draws, x before y, so a seed gives the same vectors with any
                // compiler.
                const uint32_t r = rng() % 4;
                const int32_t span = r == 0 ? 4 : r == 1 ? 12 : r == 2 ? 40 : 2000;
                return ZelH264Mv{int16_t(int32_t(rng() % uint32_t(2 * span + 1)) - span),
                                 int16_t(int32_t(rng() % uint32_t(2 * span + 1)) - span)};
            };
            auto ref = [&]() { return uint8_t(rng() % (setup.numRefMinus1 + 1)); };
            /* Partitions that take their motion from the reference layer: one flag per partition. */
            auto fromBase = [&](std::initializer_list<uint8_t> quadrants)
            {
                // Outside an enhancement layer the test stops at svc, so the flag is 0 and no
                // random number is used.
                const uint8_t flag = uint8_t(svc && rng() % 3 == 0);
                for (uint8_t q : quadrants)
                    mb.motion_prediction_flag_l0[q] = flag;
            };
            if (mb.mb_type == 0)
            {
                fromBase({0, 1, 2, 3});
                memset(mb.ref_idx_l0, ref(), 4);
                mb.mvd[0] = vector();
            }
            else if (mb.mb_type < 3)
            {
                // Type 1 is split into top and bottom, type 2 into left and right. Each
                // partition's vector goes to the first block of its first quadrant: block 8 for
                // the bottom half, block 4 for the right half.
                static const uint8_t kQuads[2][2][2] = {{{0, 1}, {2, 3}}, {{0, 2}, {1, 3}}};
                for (uint32_t part = 0; part < 2; ++part)
                {
                    const uint8_t r = ref();
                    for (uint8_t q : kQuads[mb.mb_type - 1][part])
                        mb.ref_idx_l0[q] = r;
                    fromBase({kQuads[mb.mb_type - 1][part][0], kQuads[mb.mb_type - 1][part][1]});
                    mb.mvd[4 * kQuads[mb.mb_type - 1][part][0]] = vector();
                }
            }
            else
            {
                // Indexed by sub-macroblock type: the blocks in a quadrant where its partitions
                // begin. Quadrant 3 with type 1 puts its two vectors in blocks 12 and 14.
                static const uint8_t kSubFirst[4][4] = {{0}, {0, 2}, {0, 1}, {0, 1, 2, 3}};
                static const uint8_t kSubCount[4] = {1, 2, 2, 4};
                for (uint32_t q = 0; q < 4; ++q)
                {
                    mb.sub_mb_type[q] = uint8_t(rng() % 4);
                    if (mb.sub_mb_type[q] != 0)
                        w.noSub8x8 = 0;
                    mb.ref_idx_l0[q] = ref();
                    fromBase({uint8_t(q)});
                    for (uint32_t s = 0; s < kSubCount[mb.sub_mb_type[q]]; ++s)
                        mb.mvd[4 * q + kSubFirst[mb.sub_mb_type[q]][s]] = vector();
                }
            }
            // Drawn last because it depends on the sub-macroblock types: the flag is coded only
            // when no quadrant is split below 8x8 and some luma is coded.
            mb.transform_size_8x8_flag =
                uint8_t(setup.transform8x8 && w.noSub8x8 && (cbp & 15) != 0 && rng() % 2);
            break;
        }
        }
        mb.coded_block_pattern = uint8_t(cbp);
        w.cbpLuma = uint8_t(cbp & 15);
        w.chromaState = uint8_t(cbp >> 4);

        const bool i16 = kind == 2;
        const uint32_t s = setup.scanStart, e = setup.scanEnd;
        // The DC levels are scan position 0, so a slice whose band starts later has none, and the
        // AC blocks below then start at the band's first position instead of 1.
        if (i16 && s == 0)
            Fill(rng, w.lumaDc, 4, ZelH264Zigzag4x4, 4, 0, 15, false);
        for (uint32_t q = 0; q < 4; ++q)
        {
            if (!(cbp & (1u << q)))
                continue;
            // CABAC sends no coded_block_flag for an 8x8 luma block in 4:2:0, so a coded one must
            // hold a level. A 4x4 block can signal that it is empty, which is why those may stay
            // all zero.
            if (mb.transform_size_8x8_flag)
                Fill(rng, w.lumaLevels + 64 * q, 8, ZelH264Zigzag8x8, 8, 4 * s, 4 * e + 3, true);
            else
                for (uint32_t k = 0; k < 4; ++k)
                    Fill(rng, w.lumaLevels + ZelH264EncoderLumaLevelOffset(4 * q + k), 8, ZelH264Zigzag4x4, 4,
                         i16 && s == 0 ? 1 : s, e, false);
        }
        if ((cbp >> 4) != 0 && s == 0)
            for (uint32_t c = 0; c < 2; ++c)
                Fill(rng, w.chromaDc + 4 * c, 2, ZelH264ChromaDcScan, 2, 0, 3, false);
        // State 2 adds AC levels to the DC ones. Position 0 belongs to the DC block, so the range
        // starts at 1 or later, and a band that ends at 0 has no AC.
        if ((cbp >> 4) == 2 && e != 0)
            for (uint32_t c = 0; c < 8; ++c)
                Fill(rng, w.chromaLevels + 16 * c, 4, ZelH264Zigzag4x4, 4, s > 1 ? s : 1, e, false);

        MbExpect& x = expect[addr];
        memset(&x, 0, sizeof(x));
        x.i16 = i16;
        x.inter = kind == 3;
        x.baseMode = kind == 4;
        // Brings the writer's layout, with block rows 8 values apart, into the 16-wide raster
        // compared with the decoder's. For a block at x 4, y 4, level 6 is row 1, column 2 and
        // lands at 5 * 16 + 6 = 86.
        for (uint32_t b = 0; b < 16; ++b)
            for (uint32_t i = 0; i < 16; ++i)
            {
                const uint32_t bx = ZelH264EncoderBlockX(b), by = ZelH264EncoderBlockY(b);
                x.luma[(by + i / 4) * 16 + bx + i % 4] =
                    w.lumaLevels[ZelH264EncoderLumaLevelOffset(b) + (i / 4) * 8 + i % 4];
            }
        // The same for chroma, from 16 values in a row for each block to an 8-wide raster: block
        // 3, level 5 lands at 5 * 8 + 5 = 45.
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t k = 0; k < 4; ++k)
                for (uint32_t i = 0; i < 16; ++i)
                    x.chroma[c][((k >> 1) * 4 + i / 4) * 8 + (k & 1) * 4 + i % 4] =
                        w.chromaLevels[64 * c + 16 * k + i];
        memcpy(x.intraCodes, w.intraModeCodes, sizeof(x.intraCodes));
        memcpy(x.lumaDc, w.lumaDc, sizeof(x.lumaDc));
        memcpy(x.chromaDc, w.chromaDc, sizeof(x.chromaDc));
    }

    /* Writes macroblocks of the given kinds (0 skip, 1 I_NxN, 2 I_16x16, 3 inter) and ends the slice. */
    void Write(std::mt19937& rng, const std::vector<uint32_t>& kinds)
    {
        // kinds may hold at most kMbs entries, since the records, flags and expectations are
        // indexed by address without a check.
        ZelBitstream* bs = &slice->bs;
        uint32_t skipRun = 0;
        ZelBitstream save;
        if (setup.cabac)
        {
            ZelCabacInitContexts_(slice->contexts, setup.sliceType, int32_t(setup.sliceQp),
                                  setup.cabacInitIdc);
            ZelCabacInit(&slice->cabac);
        }
        for (uint32_t addr = 0; addr < kinds.size(); ++addr)
        {
            Generate(rng, addr, kinds[addr]);
            uint32_t residual = 0;
            if (setup.cabac)
            {
                // The contexts depend on the macroblocks to the left and above, so they are loaded
                // afresh for each address, from records already written.
                ZelMbNeighborsLoadCabac_(&mbs[addr], flags[addr], kWidth, &slice->neighbours);
                estimates[addr] = ZelPutMbDataCabac(layer.get(), slice.get(), addr, &residual);
                // The end-of-slice bin follows every macroblock and is 1 after the last one only;
                // ReadBack takes it out at the same place.
                ZelCabacEncodeTerminate(&slice->cabac, bs, addr + 1 == kinds.size());
            }
            else
            {
                uint8_t luma[16], chroma[4];
                ZelBlockAvailabilityMapsInit(luma, 4, chroma, 2, flags[addr]);
                estimates[addr] = ZelPutMbDataCavlc(layer.get(), slice.get(), luma, chroma, addr, &residual,
                                                    &save, &skipRun);
            }
            EXPECT_LE(residual, estimates[addr]);
            // Must come after the put call: Generate leaves fields such as mb_qp_delta and
            // totalCoeff at 0, and they are compared as the writer left them.
            expect[addr].record = mbs[addr];
        }
        if (setup.cabac)
            ZelCabacEncodeFlush(&slice->cabac, bs);
        else
        {
            // A run is otherwise written ahead of the next coded macroblock, so skips at the end
            // of the slice are still pending here. Kinds 3, 0, 0 leave a run of 2, coded as 011.
            if (skipRun != 0)
                ZelBitWriterPutUe32(bs, skipRun);
            ZelBitWriterPutTrailingBits(bs);
        }
        slicebits = bs->bitPos;
    }

    /* Reads the slice back and compares every macroblock; count is the number written. */
    void ReadBack(uint32_t count)
    {
        h264test::LayerFixture fx(kWidth, kHeight);
        ASSERT_TRUE(fx.ok);
        fx.pps = pps;
        fx.ctx.slice = slice->header;
        fx.ctx.slice.first_mb_in_slice = 0;
        fx.ctx.qp = uint8_t(setup.sliceQp);
        // Rounded up to whole bytes: 13 bits take 2.
        const uint32_t size = (slicebits + 7) / 8;
        std::vector<uint8_t> bytes(data.begin(), data.begin() + size);
        // Filler behind the slice gives the reader bytes to look ahead into; the size set after
        // SetBytes still ends the data at the slice's own last byte.
        bytes.resize(size + 500, 0x01);
        fx.SetBytes(bytes);
        fx.ctx.bs.size = size;
        ZelH264DecSliceCtx& ctx = fx.ctx;
        if (setup.cabac)
        {
            // The arguments equal those in Write, so both engines adapt from identical states.
            ZelCabacInitContexts_(ctx.contexts, setup.sliceType, int32_t(setup.sliceQp), setup.cabacInitIdc);
            ZelCabacDecoderInit(&ctx.engine, &ctx.bs);
        }
        uint32_t run = 0;
        bool readRun = setup.sliceType % 10 == 0 && !setup.cabac;
        if (setup.sliceType >= 10)
        {
            fx.layer.syntax.nal.dependency_id = 1;
            fx.layer.syntax.ref_layer_dq_id = 0;
        }
        for (uint32_t addr = 0; addr < count; ++addr)
        {
            SCOPED_TRACE(testing::Message() << "macroblock " << addr);
            fx.Prepare(addr, setup.cabac);
            // The fixture works out availability on its own; unless its low four bits match the
            // flags used for writing, the two sides would choose different contexts and
            // predictions.
            ASSERT_EQ(flags[addr], fx.layer.availCurrent[addr] & 0x0F);
            bool skipped = false;
            if (readRun)
            {
                ZelBitstreamReadUe32(&ctx.bs, &run);
                readRun = false;
            }
            // For kinds 3, 0, 0, 3 the runs are 0 and 2. The first macroblock sees 0, is parsed
            // and asks for a new run; the next two count 2 down to 0. The last then sees 0 without
            // another read, because a coded macroblock follows a run directly.
            if (!setup.cabac && setup.sliceType % 10 == 0)
            {
                skipped = run > 0;
                if (skipped)
                    --run;
                else
                    readRun = true;
            }
            if (setup.cabac && setup.sliceType % 10 == 0)
                skipped = ZelCabacDecodeDecision(
                              &ctx.engine, &ctx.bs,
                              &ctx.contexts[ZEL_CABAC_CTX_MB_SKIP + ctx.cache.mbSkipCtxIdxInc]) != 0;
            ZelH264MbData& got = fx.Mb(addr);
            if (skipped)
            {
                // A skipped macroblock carries no data, so the parser is not called and the record
                // is filled by hand: the plane offsets survive the clear and the qp is the one
                // carried along the slice.
                const int32_t lumaOffset = got.lumaOffset, chromaOffset = got.chromaOffset;
                memset(&got, 0, sizeof(got));
                got.lumaOffset = lumaOffset;
                got.chromaOffset = chromaOffset;
                got.typeCode = ZEL_H264_MB_P_SKIP;
                got.mb_type = 9;
                got.qp[0] = ctx.qp;
            }
            else
            {
                /* What the slice loop infers from the reference layer before parsing. */
                if (expect[addr].baseMode)
                    got.typeCode = expect[addr].record.typeCode;
                // Partitions predicted from the reference layer have no index in the stream, so
                // the indices are seeded with the expected ones before parsing.
                memcpy(got.ref_idx_l0, expect[addr].record.ref_idx_l0, 4);
                ASSERT_NE(0u, setup.cabac ? ZelGetMbDataCabac(&fx.layer, &ctx, addr)
                                          : ZelGetMbDataCavlc(&fx.layer, &ctx, addr));
            }
            Compare(expect[addr], got, ctx, skipped);
            // Stops at the first mismatch, as later macroblocks would mostly report the same
            // desynchronised parse.
            if (testing::Test::HasFatalFailure() || testing::Test::HasNonfatalFailure())
                return;
            if (setup.cabac)
                ASSERT_EQ(addr + 1 == count, ZelCabacDecodeTerminate(&ctx.engine, &ctx.bs) == 1);
        }
        // After the last CAVLC macroblock only the trailing bits may remain; with CABAC the reader
        // must not have gone past the bits written.
        if (!setup.cabac)
            EXPECT_FALSE(ZelBitstreamMoreRbspData(&ctx.bs));
        else
            EXPECT_LE(ctx.bs.bitPos, slicebits);
    }

    // The context holds the levels of one macroblock, so this has to run before the next one is
    // parsed.
    void Compare(const MbExpect& x, const ZelH264MbData& got, const ZelH264DecSliceCtx& ctx, bool skipped)
    {
        const ZelH264MbData& want = x.record;
        // Fatal, because the type decides which of the other fields have a meaning.
        ASSERT_EQ(want.typeCode, got.typeCode);
        EXPECT_EQ(want.qp[0], got.qp[0]);
        if (skipped)
            return;
        EXPECT_EQ(want.base_mode_flag, got.base_mode_flag);
        EXPECT_EQ(want.residual_prediction_flag, got.residual_prediction_flag);
        // With the base mode flag set, mb_type is inferred rather than sent.
        if (!x.baseMode)
            EXPECT_EQ(want.mb_type, got.mb_type);
        EXPECT_EQ(want.coded_block_pattern, got.coded_block_pattern);
        EXPECT_EQ(want.transform_size_8x8_flag, got.transform_size_8x8_flag);
        // The delta is in the stream only when there is residual, or for I_16x16, which sends it
        // even with an empty pattern.
        if (want.coded_block_pattern != 0 || x.i16)
            EXPECT_EQ(want.mb_qp_delta, got.mb_qp_delta);
        if (!x.inter && !x.baseMode)
            EXPECT_EQ(want.intra_chroma_pred_mode, got.intra_chroma_pred_mode);
        // The 8x8 transform has one mode for each quadrant, so 4 codes are compared instead of 16.
        if (want.typeCode <= ZEL_H264_MB_I_NXN_8X8)
            for (uint32_t b = 0; b < (want.transform_size_8x8_flag ? 4u : 16u); ++b)
                EXPECT_EQ(x.intraCodes[b] & 0x80 ? 0x80 : x.intraCodes[b] & 7, got.intraPredModes[b])
                    << "block " << b;
        if (x.inter)
        {
            EXPECT_EQ(0, memcmp(want.ref_idx_l0, got.ref_idx_l0, 4));
            EXPECT_EQ(0, memcmp(want.motion_prediction_flag_l0, got.motion_prediction_flag_l0, 4));
            if (want.mb_type == 3)
                EXPECT_EQ(0, memcmp(want.sub_mb_type, got.sub_mb_type, 4));
            /* CAVLC keeps each partition's mvd in its first block only. */
            for (uint32_t b = 0; b < 16; ++b)
                if (setup.cabac || want.mvd[b].x != 0 || want.mvd[b].y != 0)
                    EXPECT_TRUE(ZelMvEqual_(want.mvd[b], got.mvd[b])) << "block " << b;
        }
        EXPECT_EQ(0, memcmp(want.totalCoeff, got.totalCoeff, 24));
        if (setup.cabac)
            EXPECT_EQ(0, memcmp(want.coded_block_flag, got.coded_block_flag, 27));
        // Whole arrays are compared, so a stray level where zero was written fails as well as a
        // wrong or lost one.
        EXPECT_EQ(0, memcmp(x.luma, ctx.luma, sizeof(x.luma)));
        EXPECT_EQ(0, memcmp(x.chroma, ctx.chroma, sizeof(x.chroma)));
        EXPECT_EQ(0, memcmp(x.lumaDc, ctx.lumaDc, sizeof(x.lumaDc)));
        EXPECT_EQ(0, memcmp(x.chromaDc, ctx.chromaDc, sizeof(x.chromaDc)));
    }
};

} // namespace h264enctest

#endif
