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

#endif
