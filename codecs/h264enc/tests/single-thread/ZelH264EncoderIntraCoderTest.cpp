/* A small intra coder over the macroblock routines and both writers: 352x288 IDR pictures with the
   encoder's parameter sets and SEI units, deblocking off. A real decoder must output exactly the
   coder's reconstruction, and its bitstream tracer must accept every unit. */
#include "codecs/H264/ZelH264BitWriter.h"
#include "codecs/H264/ZelH264CodecCommon.h"
#include "codecs/H264/ZelH264IntraPrediction.h"
#include "codecs/H264/ZelH264SpsWriter.h"
#include "codecs/h264enc/ZelH264EncoderCabac.h"
#include "codecs/h264enc/ZelH264EncoderCavlc.h"
#include "codecs/h264enc/ZelH264EncoderHeaders.h"
#include "codecs/h264enc/ZelH264EncoderMb.h"
#include "codecs/h264enc/ZelH264EncoderSei.h"
#include "codecs/h264enc/tests/H264EncoderFixture.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// The picture is 22 by 18 macroblocks, 396 in all, and both sides are whole multiples of 16, so no
// cropping or padding is needed.
constexpr uint32_t kWidth = 352, kHeight = 288, kWidthMbs = kWidth / 16, kHeightMbs = kHeight / 16;
// A luma row is 16 + 352 + 16 = 384 bytes. Chroma has half the margin, 8 on each side, so its row
// is 8 + 176 + 8 = 192.
constexpr int32_t kMargin = 16, kStride = kWidth + 2 * kMargin, kChromaStride = kWidth / 2 + kMargin;

/* One picture's planes with a margin the predictors never need but may address. */
struct Planes_
{
    std::vector<uint8_t> y = std::vector<uint8_t>(size_t(kStride) * (kHeight + 2 * kMargin));
    std::vector<uint8_t> u = std::vector<uint8_t>(size_t(kChromaStride) * (kHeight / 2 + kMargin));
    std::vector<uint8_t> v = std::vector<uint8_t>(size_t(kChromaStride) * (kHeight / 2 + kMargin));
    // The coordinates are unsigned and count from the visible picture, so the margin is reached
    // through pointer arithmetic on the result. Y(0, 0) is 16 * 384 + 16 = 6160 bytes into the
    // vector.
    uint8_t* Y(uint32_t x, uint32_t yy) { return y.data() + (kMargin + yy) * kStride + kMargin + x; }
    uint8_t* U(uint32_t x, uint32_t yy)
    {
        return u.data() + (kMargin / 2 + yy) * kChromaStride + kMargin / 2 + x;
    }
    uint8_t* V(uint32_t x, uint32_t yy)
    {
        return v.data() + (kMargin / 2 + yy) * kChromaStride + kMargin / 2 + x;
    }
    // Drops the margins and packs Y, then U, then V, adding 352 * 288 * 3 / 2 = 152064 bytes per
    // picture. The test later digests these bytes as raw frames, so this order and size must hold.
    void AppendI420(std::vector<uint8_t>* out)
    {
        for (uint32_t r = 0; r < kHeight; ++r)
            out->insert(out->end(), Y(0, r), Y(0, r) + kWidth);
        for (uint32_t r = 0; r < kHeight / 2; ++r)
            out->insert(out->end(), U(0, r), U(0, r) + kWidth / 2);
        for (uint32_t r = 0; r < kHeight / 2; ++r)
            out->insert(out->end(), V(0, r), V(0, r) + kWidth / 2);
    }
};

/* Gradients, blocks and edges, with noise, so that every prediction direction wins somewhere. */
void Draw_(Planes_* p, uint32_t frame)
{
    uint32_t seed = 12345 + frame;
    // The top four bits of a 32-bit generator give 0 to 15. The seed depends on the frame number
    // alone, so each run draws the same pictures.
    auto noise = [&seed]() { return (seed = seed * 1103515245u + 12345u) >> 28; };
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
        {
            // The terms can reach 199 + 40 + 30 + 15 = 284, hence the clamp. The chroma sums below
            // stay within 71 to 184 and need none.
            int32_t v = int32_t((x * 3 + y * (frame + 1)) % 200) + (((x / 24 + y / 20) % 3) == 0 ? 40 : 0) +
                        ((x + y) % 64 < 6 ? 30 : 0) + int32_t(noise());
            *p->Y(x, y) = uint8_t(v > 255 ? 255 : v);
        }
    for (uint32_t y = 0; y < kHeight / 2; ++y)
        for (uint32_t x = 0; x < kWidth / 2; ++x)
        {
            *p->U(x, y) = uint8_t(90 + (x * 2 + y) % 80 + noise());
            *p->V(x, y) = uint8_t(160 - (y * 3) % 90 + noise());
        }
}

// Tells whether the neighbours that a directional mode reads exist. Modes 3 and 7 also use
// top-right samples, but H.264 substitutes the last top sample when those are unavailable, so top
// alone is enough. Modes 4, 5 and 6 read across the corner and need all three.
bool Permitted8x8_(uint32_t mode, uint32_t flags)
{
    const bool left = flags & ZEL_H264_AVAIL_LEFT, top = flags & ZEL_H264_AVAIL_TOP,
               topLeft = flags & ZEL_H264_AVAIL_TOP_LEFT;
    switch (mode)
    {
    case 0:
    case 3:
    case 7:
        return top;
    case 1:
    case 8:
        return left;
    case 2:
        return true;
    default:
        return left && top && topLeft;
    }
}

/* prev_intra_pred_mode_flag (bit 7) or rem_intra_pred_mode of a block's mode. */
uint8_t ModeCode_(uint32_t mode, uint32_t mostProbable)
{
    // The most probable mode has its own flag, so the remaining modes close the gap it leaves and
    // fit in 0 to 7. With most probable mode 2, mode 1 codes as 1, mode 5 as 4 and mode 2 as 0x80.
    return uint8_t(mode == mostProbable ? 0x80 : mode < mostProbable ? mode : mode - 1);
}

/* The stream being built: each unit after a start code, escaped after it. */
struct Stream_
{
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> scratch = std::vector<uint8_t>(1 << 20);

    template <typename Write>
    void Unit(Write write)
    {
        // The scratch buffer is reused, so it is cleared to keep bytes of the previous unit out of
        // this one.
        std::fill(scratch.begin(), scratch.end(), 0);
        ZelBitstream bs;
        ZelBitstreamConstruct(&bs, scratch.data(), uint32_t(scratch.size() - 64));
        ZelBitWriterPutBits(&bs, 1, 32);
        // The mark goes after the start code and the zero run restarts, so the three zero bytes
        // just written neither get escaped nor count towards an escape in the payload.
        bs.preventionMark = bs.bytePos;
        bs.zeroRun = 0;
        write(&bs);
        // Whole bytes are appended, so the writer must leave the unit byte aligned. On failure the
        // macro returns from here and the unit is not added to the stream.
        ASSERT_EQ(0, bs.bitOffset);
        // Inserting bytes lengthens the unit and moves bytePos, so the copy below must come
        // afterwards.
        ZelBitstreamInsertEmulationPrevention(&bs);
        bytes.insert(bytes.end(), scratch.begin(), scratch.begin() + bs.bytePos);
    }
};

struct Variant_
{
    bool cabac;
    // When false, the macroblocks that would use the 8x8 transform are coded as 4x4 instead.
    bool transform8x8;
};

/* Codes the pictures and returns the stream; the reconstructions go to rec as I420 frames. */
void Encode_(const Variant_& variant, const std::vector<uint8_t>& sei, std::vector<uint8_t>* stream,
             std::vector<uint8_t>* rec)
{
    auto sps = std::make_unique<ZelH264Sps>();
    auto pps = std::make_unique<ZelH264Pps>();
    memset(sps.get(), 0, sizeof(*sps));
    memset(pps.get(), 0, sizeof(*pps));
    ZelH264SpsSetDefaults(sps.get(), 100, 0, ZEL_FALSE, kWidth, kHeight, kWidthMbs, kHeightMbs, 1, 33333333,
                          ZEL_FALSE);
    sps->present = 1;
    pps->entropy_coding_mode_flag = variant.cabac;
    pps->transform_8x8_mode_flag = variant.transform8x8;
    // Lets the slice header carry disable_deblocking_filter_idc. Without it a decoder would infer
    // that the filter is on, and its output would differ from the unfiltered reconstruction.
    pps->deblocking_filter_control_present_flag = 1;
    // The two offsets must stay equal, because a single chroma QP is derived from the first and
    // used for both planes.
    pps->chroma_qp_index_offset = pps->second_chroma_qp_index_offset = -2;
    pps->present = 1;

    // One entry per macroblock in raster order. The layer keeps raw pointers into this vector and
    // the next, so neither may be resized while coding.
    std::vector<ZelH264MbData> mbs(kWidthMbs * kHeightMbs);
    std::vector<uint8_t> neighbours(mbs.size());
    auto layer = std::make_unique<ZelH264EncoderSqLyr>();
    auto slice = std::make_unique<ZelH264EncoderSlice>();
    layer->sps = sps.get();
    layer->pps = pps.get();
    layer->mbCoding = mbs.data();
    layer->mbNeighbours = neighbours.data();
    layer->widthMbs = kWidthMbs;
    layer->heightMbs = kHeightMbs;
    layer->refLayerDqId = 255;
    layer->nalRefIdc = 3;
    // Type 5 is an IDR slice, and H.264 requires a nonzero nal_ref_idc with it.
    layer->nalUnitType = 5;
    layer->outputFlag = 1;

    Stream_ out;
    out.Unit([&](ZelBitstream* bs) { ZelH264WriteSpsNalUnit(bs, sps.get(), ZEL_FALSE); });
    out.Unit([&](ZelBitstream* bs) { ZelPutPpsNalUnit(bs, pps.get(), ZEL_FALSE); });
    // The SEI bytes already have start codes, so they are appended directly instead of through
    // Unit, which would add another. They follow the parameter sets and precede the first slice.
    out.bytes.insert(out.bytes.end(), sei.begin(), sei.end());

    for (uint32_t frame = 0; frame < 2; ++frame)
    {
        Planes_ src, picture;
        Draw_(&src, frame);
        // Macroblock kinds shift from one picture to the next, and transform_size_8x8_flag is set
        // but not reset in the loop. Without this clear, an 8x8 macroblock of the first picture
        // would keep its flag when coded as 16x16 in the second.
        memset(mbs.data(), 0, mbs.size() * sizeof(ZelH264MbData));
        // Two consecutive IDR pictures must have different idr_pic_id values; here they are 0 and
        // 1.
        layer->idrPicId = uint16_t(frame);
        memset(&slice->header, 0, sizeof(slice->header));
        slice->header.slice_type = 2;
        slice->header.qp = uint8_t(24 + 6 * frame);
        slice->header.disable_deblocking_filter_idc = 1;
        slice->header.scan_idx_end = 15;
        out.Unit(
            [&](ZelBitstream* bs)
            {
                // The slice works on its own copy of the writer, over the same scratch memory. The
                // copy is assigned back at the end, otherwise Unit would not see how far the slice
                // got.
                slice->bs = *bs;
                ZelPutSliceHeaderAvc(layer.get(), slice.get(), ZEL_FALSE);
                ZelBitstream* s = &slice->bs;
                ZelH264EncoderMbWork* work = &slice->work;
                // The first QP delta is taken against the slice QP. In the first picture that is
                // 24 and macroblock 0 uses 14, giving a delta of -10.
                work->runningQp = slice->header.qp;
                if (variant.cabac)
                {
                    // CABAC slice data starts on a byte boundary, and the standard fills the gap
                    // after the header with one bits.
                    while (s->bitOffset != 0)
                        ZelBitWriterPutBits(s, 1, 1);
                    // The starting context states depend on the slice QP, so this must be the QP
                    // written in the header, not that of the first macroblock.
                    ZelCabacInitContexts_(slice->contexts, 2, slice->header.qp, 0);
                    ZelCabacInit(&slice->cabac);
                }
                // Raster order matters: each macroblock predicts from the reconstruction and modes
                // of its left and upper neighbours, which must be finished first.
                for (uint32_t addr = 0; addr < mbs.size(); ++addr)
                {
                    const uint32_t mx = addr % kWidthMbs, my = addr / kWidthMbs;
                    // Top-right also fails in the last column. In the rows below the first, the
                    // macroblock up and to the right is already coded, since the whole row above
                    // is done.
                    const uint8_t flags =
                        uint8_t((mx > 0 ? ZEL_H264_AVAIL_LEFT : 0) | (my > 0 ? ZEL_H264_AVAIL_TOP : 0) |
                                (my > 0 && mx + 1 < kWidthMbs ? ZEL_H264_AVAIL_TOP_RIGHT : 0) |
                                (mx > 0 && my > 0 ? ZEL_H264_AVAIL_TOP_LEFT : 0));
                    neighbours[addr] = flags;
                    ZelH264MbData* mb = &mbs[addr];
                    /* QPs that wander, with jumps the delta wraps around. */
                    const uint32_t qp = addr % 31 == 30 ? 47 : 14 + (addr * 13) % 24;
                    const uint32_t qpc = ZelH264EncoderChromaQp(qp, pps->chroma_qp_index_offset);
                    const uint32_t lambda = 1 + qp / 6;
                    mb->qp[0] = uint8_t(qp);
                    mb->qp[1] = mb->qp[2] = uint8_t(qpc);
                    const uint32_t kind = (mx + 2 * my + frame) % 3; /* 0 I_16x16, 1 I_NxN 4x4, 2 I_NxN */
                    const bool t8 = kind == 2 && variant.transform8x8;
                    // The NxN branches do not assign this themselves; their block reconstruction
                    // calls receive work and report coded blocks there. Bits of the previous
                    // macroblock must therefore be cleared first.
                    work->cbpLuma = 0;
                    uint8_t* recY = picture.Y(16 * mx, 16 * my);
                    const uint8_t* srcY = src.Y(16 * mx, 16 * my);
                    if (kind == 0)
                    {
                        uint32_t cost, mode;
                        // Prediction reads the reconstructed picture, not the source, because that
                        // is all a decoder has. The chosen prediction is left in work->predLuma
                        // for the reconstruction call that follows.
                        ZelH264EncoderIntra16x16Search_(srcY, kStride, recY, kStride, flags, &cost, &mode,
                                                        work->predLuma, 15, ZEL_FALSE);
                        work->cbpLuma =
                            uint8_t(ZelH264EncoderReconIntra16x16_(srcY, kStride, recY, kStride, qp, work));
                        mb->typeCode = ZEL_H264_MB_I_16X16;
                        mb->intraPredModes[0] = uint8_t(mode);
                    }
                    else if (t8)
                    {
                        mb->typeCode = ZEL_H264_MB_I_NXN_8X8;
                        mb->transform_size_8x8_flag = 1;
                        uint8_t map[4];
                        // Expands the macroblock flags to one set per block, since availability
                        // differs inside the macroblock: the last block has left and top
                        // neighbours but no decoded top-right.
                        ZelBlockAvailabilityMapInit(map, 2, flags);
                        for (uint32_t b = 0; b < 4; ++b)
                        {
                            const uint32_t x = 8 * (b % 2), y = 8 * (b / 2);
                            const uint32_t mpm = ZelPredIntraNxNMode_(mb, b, kWidthMbs, map[b], ZEL_TRUE);
                            alignas(16) uint8_t pred[64], best[64];
                            // Mode 2 is permitted whatever the neighbours, so at least one
                            // candidate beats the initial cost and best is filled before use.
                            uint32_t bestCost = ~0u, bestMode = 2;
                            for (uint32_t m = 0; m < 9; ++m)
                            {
                                if (!Permitted8x8_(m, map[b]))
                                    continue;
                                ZelIntraLuma8x8Predict_(recY + y * kStride + x, kStride, pred, 8, map[b], m);
                                // Any mode but the most probable pays for its extra bits: at QP 14
                                // lambda is 3 and the charge is 12. The strict comparison below
                                // gives ties to the lower mode number.
                                uint32_t sad = m == mpm ? 0 : 4 * lambda;
                                for (uint32_t i = 0; i < 64; ++i)
                                    sad += uint32_t(abs(srcY[(y + i / 8) * kStride + x + i % 8] - pred[i]));
                                if (sad < bestCost)
                                    bestCost = sad, bestMode = m, memcpy(best, pred, 64);
                            }
                            // Mode and reconstruction must both be stored before the next block,
                            // which derives its most probable mode from the one and its prediction
                            // samples from the other.
                            mb->intraPredModes[b] = uint8_t(bestMode);
                            work->intraModeCodes[b] = ModeCode_(bestMode, mpm);
                            ZelH264EncoderReconIntra8x8Block_(srcY + y * kStride + x, kStride, best,
                                                              recY + y * kStride + x, kStride, b, qp, work);
                        }
                    }
                    else
                    {
                        mb->typeCode = ZEL_H264_MB_I_NXN_4X4;
                        uint8_t map[16];
                        ZelBlockAvailabilityMapInit(map, 4, flags);
                        for (uint32_t k = 0; k < 16; ++k)
                        {
                            // The 4x4 blocks are numbered within 8x8 quarters, so the position is
                            // not a plain row and column of k: block 2 lies at x 0, y 4, and block
                            // 4 at x 8, y 0.
                            const uint32_t x = ZelH264EncoderBlockX(k), y = ZelH264EncoderBlockY(k);
                            const uint32_t mpm = ZelPredIntraNxNMode_(mb, k, kWidthMbs, map[k], ZEL_FALSE);
                            alignas(16) uint8_t pred[16];
                            uint32_t cost, mode;
                            ZelH264EncoderIntra4x4Search_(srcY + y * kStride + x, kStride,
                                                          recY + y * kStride + x, kStride, map[k], lambda,
                                                          &cost, &mode, pred, mpm, 0x1FF);
                            mb->intraPredModes[k] = uint8_t(mode);
                            work->intraModeCodes[k] = ModeCode_(mode, mpm);
                            ZelH264EncoderReconIntra4x4Block_(srcY + y * kStride + x, kStride, pred,
                                                              recY + y * kStride + x, kStride, k, qp, work);
                        }
                    }
                    uint32_t chromaMode;
                    ZelH264EncoderIntraChromaSearch_(src.U(8 * mx, 8 * my), src.V(8 * mx, 8 * my),
                                                     kChromaStride, picture.U(8 * mx, 8 * my),
                                                     picture.V(8 * mx, 8 * my), kChromaStride, flags, lambda,
                                                     &chromaMode, work);
                    // Chroma is reconstructed from the predictions the search left in work. The
                    // returned state is needed for both the coded block pattern and the 16x16
                    // macroblock type.
                    work->chromaState = uint8_t(ZelH264EncoderReconChroma_(
                        src.U(8 * mx, 8 * my), src.V(8 * mx, 8 * my), kChromaStride,
                        picture.U(8 * mx, 8 * my), picture.V(8 * mx, 8 * my), kChromaStride, qpc, qpc,
                        ZEL_TRUE, work));
                    mb->intra_chroma_pred_mode = uint8_t(chromaMode);
                    // The low four bits are luma and the chroma state sits above them: state 2
                    // with all luma blocks coded gives 16 * 2 + 15 = 47.
                    mb->coded_block_pattern = uint8_t(16 * work->chromaState + work->cbpLuma);
                    // A 16x16 type packs the prediction mode, chroma state and an all-or-nothing
                    // luma flag. Mode 2, chroma state 1 and coded luma give 1 + 2 + 4 + 12 = 19.
                    // NxN macroblocks are type 0 and carry their modes separately.
                    mb->mb_type = kind == 0 ? uint8_t(1 + mb->intraPredModes[0] + 4 * work->chromaState +
                                                      (work->cbpLuma ? 12 : 0))
                                            : 0;

                    uint32_t residual;
                    if (variant.cabac)
                    {
                        ZelMbNeighborsLoadCabac_(mb, flags, kWidthMbs, &slice->neighbours);
                        ZelPutMbDataCabac(layer.get(), slice.get(), addr, &residual);
                        // CABAC codes an end-of-slice flag after every macroblock, and it is 1
                        // just for the last, address 395.
                        ZelCabacEncodeTerminate(&slice->cabac, s, addr + 1 == mbs.size());
                    }
                    else
                    {
                        uint8_t luma[16], chroma[4];
                        // CAVLC picks its coefficient tables from the counts in neighbouring
                        // blocks, so the writer is handed per-block availability for luma and
                        // chroma.
                        ZelBlockAvailabilityMapsInit(luma, 4, chroma, 2, flags);
                        ZelBitstream save;
                        uint32_t run = 0;
                        ZelPutMbDataCavlc(layer.get(), slice.get(), luma, chroma, addr, &residual, &save,
                                          &run);
                    }
                }
                // The flush must follow the final terminate flag and precede the trailing bits, as
                // the arithmetic coder still holds unwritten bits.
                if (variant.cabac)
                    ZelCabacEncodeFlush(&slice->cabac, s);
                ZelPutSliceDataTrailingBits(s, variant.cabac ? ZEL_TRUE : ZEL_FALSE);
                *bs = *s;
            });
        // Taken once the whole picture is coded; with deblocking off, these samples are already
        // the expected decoder output.
        picture.AppendI420(rec);
    }
    *stream = out.bytes;
}

/* Runs a shell command; its standard output, and its standard error in *errors. */
int Run_(const std::string& command, std::string* output, std::string* errors, const std::string& errFile)
{
    // popen captures standard output alone, so standard error is sent to a file and read back once
    // the command has ended.
    FILE* pipe = popen((command + " 2>" + errFile).c_str(), "r");
    if (pipe == NULL)
        return -1;
    char buffer[4096];
    size_t n;
    // Output is drained to the end before pclose, so the command is not cut off while still
    // writing.
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output->append(buffer, n);
    const int status = pclose(pipe);
    std::ifstream in(errFile);
    errors->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // This is the raw wait status, not an exit code; zero means a normal exit with code 0. A
    // failed popen gives -1.
    return status;
}

class H264EncoderIntraCoder : public H264EncoderTest
{
};

TEST_F(H264EncoderIntraCoder, DecodersOutputTheReconstruction)
{
    if (!H264TestHaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/quilo-intra-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string base = dir;

    /* Both SEI units of an encoder of this size, with start codes. */
    H264EncoderTestConfig cfg([](ZelH264EncoderConfigContentBody* c) { c->annexB = 1; });
    H264TestEncoder e;
    ASSERT_TRUE(e.Construct(&cfg.handle));
    std::vector<uint8_t> sei;
    for (const uint32_t type : {5u, 24u})
    {
        ZelDataBuffer buffer;
        ASSERT_NE(nullptr, ZelDataBufferConstruct(&buffer, 4096, ZelAllocatorGetDefault()));
        ASSERT_EQ(0, ZelH264EncoderWriteSeiNal(e.get(), type, &buffer));
        // A four-byte start code followed by the NAL header byte 6, which is unit type SEI with
        // nal_ref_idc 0.
        ASSERT_EQ(0, memcmp(buffer.data, "\0\0\0\1\x06", 5));
        sei.insert(sei.end(), buffer.data, buffer.data + buffer.size);
        ZelDataBufferDestruct(&buffer);
    }

    for (const Variant_ v :
         {Variant_{false, false}, Variant_{false, true}, Variant_{true, false}, Variant_{true, true}})
    {
        SCOPED_TRACE(testing::Message()
                     << (v.cabac ? "CABAC" : "CAVLC") << (v.transform8x8 ? " 8x8" : " 4x4"));
        std::vector<uint8_t> stream, rec;
        Encode_(v, sei, &stream, &rec);
        const std::string h264 = base + "/stream.h264", err = base + "/err.txt";
        std::ofstream(h264, std::ios::binary)
            .write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
        /* One run decodes the stream and, beside, traces every header of it. */
        std::string decoded, errors;
        // The first output prints one digest per decoded frame to standard output. The second
        // copies the packets through the header tracer and discards them, so its complaints show
        // up on standard error.
        ASSERT_EQ(0, Run_("ffmpeg -hide_banner -v error -i " + h264 +
                              " -map 0:v -f framemd5 - -map 0:v -c copy -bsf:v trace_headers -f null -",
                          &decoded, &errors, err))
            << errors;
        // ffmpeg can report a damaged stream and still exit with 0, so at this log level any text
        // at all counts as a failure.
        EXPECT_EQ("", errors);
        const std::vector<std::string> a = H264TestFrameDigests(decoded), b = H264TestRawFrameDigests(rec, 352, 288);
        EXPECT_EQ(2u, a.size());
        EXPECT_EQ(b, a);
        // Both files must go before rmdir, which removes empty directories only; the next variant
        // reuses the same names.
        unlink(h264.c_str());
        unlink(err.c_str());
    }
    rmdir(dir);
}

/* Against an inter candidate an intra candidate pays for its mb_type: the writer's length of code 5
   for 16x16 and of code 7 (the NxN flag plus 6) for NxN. */
TEST(H264EncoderIntraDecision, TypeBitsAgainstInterAreTheWriterLengths)
{
    uint8_t buffer[16];
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, buffer, sizeof(buffer));
    // An Exp-Golomb code of n takes twice the bits of n + 1, less one: 5 gives 6, binary 110, so 5
    // bits; 7 gives 8, binary 1000, so 7 bits.
    const uint32_t of5 = ZelBitWriterPutUe32(&bs, 5);
    // Restarts the writer at the beginning of the buffer, so the second code is written from the
    // same state as the first.
    ZelBitstreamConstruct(&bs, buffer, sizeof(buffer));
    const uint32_t of7 = ZelBitWriterPutUe32(&bs, 7);
    EXPECT_EQ(5u, of5);
    EXPECT_EQ(7u, of7);
    EXPECT_EQ(of5, ZelH264EncoderIntraTypeBits_(ZEL_TRUE, ZEL_FALSE));
    EXPECT_EQ(of7, ZelH264EncoderIntraTypeBits_(ZEL_TRUE, ZEL_TRUE));
}

} // namespace QUILO_UNITY_ID
} // namespace
