#ifndef CODECS_H264_TESTS_H264INTERLAYERFIXTURE_H
#define CODECS_H264_TESTS_H264INTERLAYERFIXTURE_H

/* Layer-pair geometries for the inter-layer tests, and the check of an upsampled residual. */

#include "codecs/H264/ZelH264InterLayerPrediction.h"
#include "codecs/H264/ZelPaddedImage.h"
#include "codecs/H264/tests/H264AnnexGReference.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

inline ZelH264InterLayerGeometry ZelH264TestGeometry(uint32_t ratio, int32_t px, int32_t py, int32_t rpx,
                                                     int32_t rpy)
{
    ZelH264InterLayerGeometry g{};
    g.phaseX = px;
    g.phaseY = py;
    g.refPhaseX = rpx;
    g.refPhaseY = rpy;
    ZelSvcSetResamplePhases_(&g, ratio);
    return g;
}

/* fn(geometry, ratio) at both ratios and every pair of chroma phases of the layer and its
   reference. */
template <class Fn>
void ZelH264ForEachPhasePair(Fn fn)
{
    for (uint32_t ratio : {ZEL_SVC_RATIO_2TO1, ZEL_SVC_RATIO_3TO2})
        for (int32_t px = -1; px <= 0; ++px)
            for (int32_t py = -1; py <= 1; ++py)
                for (int32_t rpx = -1; rpx <= 0; ++rpx)
                    for (int32_t rpy = -1; rpy <= 1; ++rpy)
                    {
                        SCOPED_TRACE(testing::Message() << "ratio " << ratio << " phases " << px << " " << py
                                                        << " " << rpx << " " << rpy);
                        fn(ZelH264TestGeometry(ratio, px, py, rpx, rpy), ratio);
                        if (testing::Test::HasFatalFailure())
                            return;
                    }
}

/* Plane p (0 luma, 1 Cb, 2 Cr) of a picture reconstructed over a flat prediction (100, 120, 140),
   size x size samples: where predicted(x, y) the flat value plus the annex form's upsampling of the
   reference residual (refSize x refSize, transform blocks by block(x, y)), elsewhere the flat value. */
inline void ZelH264ExpectFlatPlusResidual(const ZelPaddedImage& out, uint32_t p, int32_t size,
                                          const annexg::Axis& ax, const annexg::Axis& ay,
                                          const std::vector<int16_t>& ref, int32_t refSize,
                                          const std::function<int32_t(int32_t, int32_t)>& block,
                                          const std::function<bool(int32_t, int32_t)>& predicted)
{
    const int32_t flat = p == 0 ? 100 : p == 1 ? 120 : 140;
    const uint8_t* got = p == 0 ? out.luma : p == 1 ? out.u : out.v;
    const int32_t stride = p == 0 ? out.lumaStride : out.chromaStride;
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x)
        {
            const int32_t residual = annexg::Residual(
                ax, ay, x, y, [&](int32_t rx, int32_t ry) { return int32_t(ref[size_t(ry * refSize + rx)]); },
                block);
            ASSERT_EQ(int32_t(got[y * stride + x]), annexg::Clip1(flat + (predicted(x, y) ? residual : 0)))
                << "plane " << p << " at " << x << "," << y;
        }
}

/* A reference layer's picture of intra samples with margins of 32 (chroma 16) samples, every sample
   from next(), and its records (type code 0, intra, unless a test says otherwise). */
struct ZelH264TestRefPicture
{
    uint32_t widthInMbs, heightInMbs;
    std::vector<uint8_t> y, u, v;
    std::vector<ZelH264MbData> mbs;
    ZelPaddedImage picture;
    ZelSvcIntraSource source;

    ZelH264TestRefPicture(uint32_t w, uint32_t h, const std::function<uint8_t()>& next)
        : widthInMbs(w), heightInMbs(h), mbs(w * h)
    {
        const int32_t ls = int32_t(16 * w + 64), cs = int32_t(8 * w + 32);
        y.resize(size_t(ls) * (16 * h + 64));
        u.resize(size_t(cs) * (8 * h + 32));
        v.resize(u.size());
        for (auto* plane : {&y, &u, &v})
            for (uint8_t& b : *plane)
                b = next();
        ZelPaddedImageInitView(&picture, 16 * w, 16 * h);
        picture.lumaStride = ls;
        picture.chromaStride = cs;
        picture.luma = y.data() + 32 * ls + 32;
        picture.u = u.data() + 16 * cs + 16;
        picture.v = v.data() + 16 * cs + 16;
        picture.lumaPadding = 32;
        picture.chromaPadding = 16;
        ZelMbSampleOffsetsInit_(16 * w, 16 * h, mbs.data(), ls, cs);
        source = {&picture, mbs.data(), w, h};
    }
    ZelH264TestRefPicture(const ZelH264TestRefPicture&) = delete;
    ZelH264TestRefPicture& operator=(const ZelH264TestRefPicture&) = delete;
};

#endif
