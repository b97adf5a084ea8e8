#ifndef CODECS_H264_TESTS_H264INTERLAYERFIXTURE_H
#define CODECS_H264_TESTS_H264INTERLAYERFIXTURE_H

/* Layer-pair geometries for the inter-layer tests. */

#include "codecs/H264/ZelH264InterLayerPrediction.h"

#include <gtest/gtest.h>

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

#endif
